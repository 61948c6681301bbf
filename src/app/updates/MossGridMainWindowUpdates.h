#pragma once

#include "browser/MossGridBrowserController.h"
#include "support/MossGridGtk.h"
#include "updates/MossGridUpdatesController.h"
#include "updates/MossGridUpdatesWindow.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace mossgrid {

// The main window as the updates controller sees it: the postponement alert, modal on the
// window, and the "Installer la mise à jour" button at the end of its header bar.
class MossGridMainWindowUpdates final : public MossGridUpdatesWindow {
public:
    static constexpr const char* alertTitle = "Mise à jour prête, relance différée";
    static constexpr const char* alertButton = "Continuer mon travail";
    static constexpr const char* resumeButtonTitle = "Installer la mise à jour";

    MossGridMainWindowUpdates(GtkWindow* window, GtkWidget* headerBar);
    ~MossGridMainWindowUpdates() override;
    MossGridMainWindowUpdates(const MossGridMainWindowUpdates&) = delete;
    MossGridMainWindowUpdates& operator=(const MossGridMainWindowUpdates&) = delete;

    bool isOpen() const override;
    void showResumeNotice(std::function<void()> activate) override;
    void removeResumeNotice() override;
    void showPostponementAlert(const std::string& explanation, std::function<void()> closed) override;

    // The button while it is in the header bar, otherwise null.
    GtkWidget* resumeButtonForTesting() const { return resumeButton_.get(); }

private:
    MossGridObject<GtkWindow> window() const;

    mutable GWeakRef window_{};
    mutable GWeakRef headerBar_{};
    MossGridObject<GtkWidget> resumeButton_;
};

// The main window's browser, held weakly, with its window, for the updates controller; the
// application's own way of asking every page to close.
class MossGridMainBrowserUpdates final : public MossGridUpdatesBrowser {
public:
    using PageClosing = std::function<void(std::function<void(bool agreed)> answered)>;

    MossGridMainBrowserUpdates(std::weak_ptr<MossGridBrowserController> browser,
                               std::shared_ptr<MossGridMainWindowUpdates> window, PageClosing closePages)
        : browser_(std::move(browser)), window_(std::move(window)), closePages_(std::move(closePages)) {}

    std::shared_ptr<MossGridWebView> webView() const override;
    std::shared_ptr<MossGridUpdatesWindow> window() const override;
    void askPagesToClose(std::function<void(bool agreed)> answered) override;

    const std::shared_ptr<MossGridMainWindowUpdates>& mainWindow() const { return window_; }

private:
    std::weak_ptr<MossGridBrowserController> browser_;
    std::shared_ptr<MossGridMainWindowUpdates> window_;
    PageClosing closePages_;
};

// Runs the callback once on the main loop after the delay, for the updates controller.
MossGridUpdatesController::Scheduler mainLoopScheduler();

} // namespace mossgrid
