#pragma once

#include "support/MossGridGtk.h"
#include "support/MossGridScopedSource.h"

#include "diagnostics/MossGridDiagnosticsStore.h"
#include "diagnostics/MossGridJournalView.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace mossgrid {

// The journal window: the newest events of the local journal as plain text, reread every two
// seconds while it is on screen, with copy, export and reread. Closing hides it; it keeps its
// text and shows it again when reopened.
class MossGridJournalWindow : public std::enable_shared_from_this<MossGridJournalWindow> {
public:
    // Builds the window, hidden. It belongs to the application while it is on screen only, so
    // that a hidden journal does not keep the application running.
    static std::shared_ptr<MossGridJournalWindow>
    create(GtkApplication* application, MossGridDiagnosticsStore& store = MossGridDiagnosticsStore::shared());
    ~MossGridJournalWindow();
    MossGridJournalWindow(const MossGridJournalWindow&) = delete;
    MossGridJournalWindow& operator=(const MossGridJournalWindow&) = delete;

    // Shows the window in front, starts a read and the periodic rereading.
    void showJournal();
    // Rereads now, unless a read is under way.
    void refreshJournal();
    // Puts the whole retained journal on the clipboard.
    void copyJournal();
    // Asks where to save the whole retained journal, then writes it there.
    void exportJournal();

    GtkWindow* window() const { return window_.get(); }
    GtkTextView* textView() const { return GTK_TEXT_VIEW(textView_.get()); }
    GtkScrolledWindow* scrolledWindow() const { return GTK_SCROLLED_WINDOW(scroller_.get()); }
    std::string stateText() const;
    GtkWidget* copyButton() const { return copyButton_.get(); }
    GtkWidget* exportButton() const { return exportButton_.get(); }
    GtkWidget* refreshButton() const { return refreshButton_.get(); }
    bool isReading() const { return reader_.isReading(); }
    bool isRefreshTimerRunning() const { return refreshTimer_.active(); }
    // Applies a read as if the store had answered it, for the benchmark of one refresh.
    void applyReadForTesting(const MossGridResult<std::string>& report) { applyRead(report); }
    // How many displayed-report reads have been started, for tests of the in-flight rule.
    int readsStartedForTesting() const { return readsStarted_; }

private:
    MossGridJournalWindow(GtkApplication* application, MossGridDiagnosticsStore& store);
    void build();
    GtkWidget* buildButtons();
    GtkWidget* buildTextView();
    void startRead();
    void applyRead(const MossGridResult<std::string>& report);
    MossGridJournalViewPlace place() const;
    void observeScrolling();
    void setScrollValue(double value);
    void holdScrollPlace();
    void scrollRangeChanged(GtkAdjustment* scroll);
    void startTimer();
    void stopTimer();
    void tick();
    void windowDestroyed(GtkWidget* window);
    gboolean closeRequested(GtkWindow* window);
    void closed();
    void saveFrame();
    void setState(const std::string& text);
    void withReport(std::function<void(std::string)> action);
    void createSaveDialog();
    void saveReportTo(std::string path);
    void showFailure(const MossGridError& error);

    GtkApplication* application_;
    MossGridDiagnosticsStore& store_;
    MossGridObject<GtkWindow> window_;
    MossGridObject<GtkWidget> textView_;
    MossGridObject<GtkWidget> scroller_;
    MossGridObject<GtkWidget> stateLabel_;
    MossGridObject<GtkWidget> copyButton_;
    MossGridObject<GtkWidget> exportButton_;
    MossGridObject<GtkWidget> refreshButton_;
    MossGridObject<GtkFileChooserNative> saveDialog_;
    std::vector<MossGridSignalConnection> connections_;
    MossGridJournalReader reader_;
    ScopedSource refreshTimer_;
    bool exportDialogOpen_ = false;
    bool destroyed_ = false;
    // Where the view is held while the text view lays out new text: at the end, or at a top.
    bool followingEnd_ = false;
    std::optional<double> heldTop_;
    int readsStarted_ = 0;
};

} // namespace mossgrid
