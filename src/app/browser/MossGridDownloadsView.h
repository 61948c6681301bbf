#pragma once

#include "support/MossGridGtk.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mossgrid {

// What a window shows of its downloads: while they run, a small progress indicator with a
// cancel button each in the toolbar (a few at most, then a count of the others), and when one
// is done, a message over the page that offers to open the file or show it in its folder.
class MossGridDownloadsView : public std::enable_shared_from_this<MossGridDownloadsView> {
public:
    static constexpr int maximumIndicators = 3;

    static std::shared_ptr<MossGridDownloadsView> create();
    MossGridDownloadsView(const MossGridDownloadsView&) = delete;
    MossGridDownloadsView& operator=(const MossGridDownloadsView&) = delete;

    // Packed at the end of the toolbar.
    GtkWidget* indicators() const { return indicators_.get(); }
    // Laid over the top of the page.
    GtkWidget* message() const { return message_.get(); }

    // A download whose file is being written; `cancel` stops it.
    void downloadRunning(WebKitDownload* download, std::function<void()> cancel);
    // The download ended, however; its indicator goes.
    void downloadEnded(WebKitDownload* download);
    // The download is complete at this path: the message offers it.
    void showFinished(const std::string& path);
    void hideMessage();

    // Where the message's buttons send the file (replaceable so that tests see the hand-over).
    std::function<void(const std::string& path)> openFile;
    std::function<void(const std::string& path)> showInFolder;

    // How many downloads run, and how many of them have no indicator of their own.
    int runningCount() const { return static_cast<int>(running_.size()); }
    int waitingCount() const;
    bool isMessageShown() const { return gtk_widget_get_visible(message_.get()); }
    std::string messageText() const { return gtk_label_get_text(GTK_LABEL(messageLabel_.get())); }

private:
    MossGridDownloadsView();
    void build();
    void refresh();
    GtkWidget* makeIndicator(WebKitDownload* download, const std::function<void()>& cancel);

    struct Running {
        MossGridObject<WebKitDownload> download;
        std::function<void()> cancel;
        MossGridObject<GtkWidget> indicator;
        MossGridSignalConnection progress;
    };
    MossGridObject<GtkWidget> indicators_;
    MossGridObject<GtkWidget> waitingLabel_;
    MossGridObject<GtkWidget> message_;
    MossGridObject<GtkWidget> messageLabel_;
    std::vector<MossGridSignalConnection> actions_;
    std::vector<std::unique_ptr<Running>> running_;
    std::string finishedPath_;
};

// Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus); where none answers, opens its folder with the default application for folders.
void showFileInFolder(const std::string& path);
// Opens the file with its default application.
void openFileWithDefaultApplication(const std::string& path);

} // namespace mossgrid
