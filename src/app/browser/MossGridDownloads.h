#pragma once

#include "support/MossGridError.h"
#include "support/MossGridUrl.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mossgrid {

class MossGridDownloadsView;

// The downloads of one web view: asks where to save each one, shows it running in the toolbar,
// plays a sound when it is done and announces a failure. Whether a download may start at all
// is the navigation's rule; this part only asks it.
//
// Shared, because every download and every save dialog outlives the window that started it:
// their signals find the part through a weak reference and do nothing once it is gone.
class MossGridDownloads : public std::enable_shared_from_this<MossGridDownloads> {
public:
    struct Dependencies {
        // The window that the save dialog and the failure alert are modal on; null answers as
        // cancelled.
        std::function<GtkWindow*()> presentingWindow;
        // Whether a download that the engine has just started may go on. A refused one is
        // cancelled before anything asks where to save it; the rule reports it itself.
        std::function<bool(WebKitDownload*)> admitsStart;
        // Journals a failed download.
        std::function<void(const MossGridError&, const std::optional<MossGridUrl>&)> journalFailure;
    };
    using FailureListener = std::function<void(const MossGridError&, const std::optional<MossGridUrl>&)>;
    using RefusalListener = std::function<void(const MossGridUrl&)>;

    static std::shared_ptr<MossGridDownloads> create(Dependencies dependencies);
    MossGridDownloads(const MossGridDownloads&) = delete;
    MossGridDownloads& operator=(const MossGridDownloads&) = delete;

    // From now on, the downloads that this web view starts come here.
    void takeDownloadsOf(WebKitWebView* view);
    void downloadStarted(WebKitDownload* download);
    // The navigation refused a download that a frame asked for without the right to.
    void downloadRefused(const MossGridUrl& url);

    // Played when a download is complete; the desktop's sound unless replaced.
    void setCompleteSound(std::function<void()> sound) { completeSound_ = std::move(sound); }
    // Told of every failed download, after the journal (tests watch it).
    void setFailureListener(FailureListener listener) { failureListener_ = std::move(listener); }
    // Told of every download that a frame asked for without the right to, once it is cancelled
    // (tests wait on it).
    void setRefusalListener(RefusalListener listener) { refusalListener_ = std::move(listener); }

    // The running downloads in the toolbar and the message of a finished one.
    MossGridDownloadsView& view() { return *view_; }

private:
    explicit MossGridDownloads(Dependencies dependencies);
    void decideDestination(const std::string& suggestedFilename,
                           std::function<void(std::optional<std::string> path)> answer);
    void downloadDidFinish(WebKitDownload* download);
    void downloadDidFail(WebKitDownload* download, const GError* error);

    Dependencies dependencies_;
    std::shared_ptr<MossGridDownloadsView> view_;
    std::function<void()> completeSound_;
    FailureListener failureListener_;
    RefusalListener refusalListener_;
};

} // namespace mossgrid
