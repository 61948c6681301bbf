#pragma once

#include "browser/MossGridBrowserController.h"
#include "browser/MossGridPageZoom.h"
#include "diagnostics/MossGridJournalWindow.h"
#include "shell/MossGridInquiryWindows.h"
#include "shell/MossGridMenuBar.h"
#include "shell/MossGridPageClosing.h"
#include "shell/MossGridWaysOut.h"
#include "support/MossGridGtk.h"
#include "support/MossGridUrl.h"
#include "updates/MossGridLinuxUpdater.h"
#include "updates/MossGridMainWindowUpdates.h"
#include "updates/MossGridUpdateFramework.h"
#include "updates/MossGridUpdatesController.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace mossgrid {

// The application: it builds the main window around one browser controller, loads the
// service's home page, installs the menu bar, and quits when the last window closes or when
// the user quits, in both cases only once every page agreed to close.
class MossGridApp {
public:
    static constexpr const char* applicationId = "fr.mossgrid.MossGrid";
    static constexpr const char* mainWindowAutosaveName = "MossGridMainWindow";
    static constexpr int mainWindowWidth = 1280;
    static constexpr int mainWindowHeight = 820;
    static constexpr int mainWindowMinimumWidth = 820;
    static constexpr int mainWindowMinimumHeight = 560;
    // Forgets every remembered account through the main window's browser ("app." in menus).
    // The menu bar installs it with the other actions at launch.
    static constexpr const char* forgetSavedCredentialsAction = "forget-saved-credentials";
    static constexpr const char* showActionBarAction = "show-action-bar";

    // An anonymous instance has no identity on the session bus: tests run several of them in
    // one process, beside a real instance.
    enum class Identity { registered, anonymous };
    explicit MossGridApp(Identity identity = Identity::registered);
    ~MossGridApp();
    MossGridApp(const MossGridApp&) = delete;
    MossGridApp& operator=(const MossGridApp&) = delete;

    // Runs the main loop until the application quits; returns 0 then.
    int run(int argc, char** argv);

    void applicationDidFinishLaunching();
    // Addresses the desktop asks the application to open ("mossgrid" links).
    void applicationOpen(const std::vector<std::string>& addresses);
    // Runs exactly once, when the application is about to end.
    void applicationWillTerminate();

    GtkApplication* application() const { return application_.get(); }

    // Asks every page whether it may close, then quits if they all agreed.
    void requestQuit();
    // The one page-closing path, taken by every way out (quitting, closing the main window, an
    // update's relaunch): which pages are asked and what a stay does follow the way's plan.
    // `answered` runs once: true when every page asked agreed; false when a page was kept open
    // and the way gives up then, or when a newer request replaced this one (which asks again,
    // also the pages that refused).
    void closePagesFor(MossGridWayOut way, std::function<void(bool agreed)> answered);
    // The journal window, created on first use; one per run.
    MossGridJournalWindow& journalWindow();
    // Shows the journal folder in the desktop's file manager.
    void openDiagnosticsFolder();
    MossGridMenuBar* mainMenu() const { return menu_.get(); }
    // The page zoom of every browser window, remembered across runs.
    double zoomLevel() const { return zoom_.level(); }
    void setZoomLevel(double level);
    // The browser of the main or inquiry window in front; null when another window is.
    std::shared_ptr<MossGridBrowserController> frontBrowser() const;
    // The shortcuts window while it is on screen, or null.
    GtkWindow* shortcutsWindow() const { return shortcutsWindow_; }
    void showShortcuts();
    // The pages being asked to close, for tests; null when no question is pending.
    const MossGridPageClosing* pageClosingForTesting() const { return closing_.get(); }

    // The main window, null before the launch and once it is closed.
    GtkWindow* window() const { return window_; }
    // The main window's browser, made at the launch; it stays when the main window closes.
    const std::shared_ptr<MossGridBrowserController>& browser() const { return browser_; }
    // What the update framework is made with: this process's settings; tests change it before
    // launch. Its window and quit, when left empty, are the main window and the normal quit.
    MossGridLinuxUpdater::Configuration& updaterConfiguration() { return updaterConfiguration_; }
    MossGridUpdaterFactory linuxUpdaterFactory();
    // The updater the factory made, owned by the updates controller; null before.
    MossGridLinuxUpdater* updater() const { return updater_; }

    // Inquiry addresses that arrived before the main window existed, in arrival order.
    const std::vector<MossGridUrl>& pendingInquiries() const { return pendingInquiries_; }
    // The inquiry windows that may still be on screen, oldest first.
    const std::vector<std::unique_ptr<MossGridInquiryWindow>>& inquiryWindows() const { return inquiryWindows_; }
    // Makes the update framework; set before launch. Without it the updates item stays disabled.
    void setUpdaterFactory(MossGridUpdaterFactory factory) { updaterFactory_ = std::move(factory); }
    // Created at the first launch, for the life of the application.
    const std::shared_ptr<MossGridUpdatesController>& updates() const { return updates_; }
    // The main window's side of the updates controller, while there is a main window.
    MossGridMainWindowUpdates* mainWindowUpdatesForTesting() const {
        return updatesBrowser_ ? updatesBrowser_->mainWindow().get() : nullptr;
    }

private:
    void createMainWindow();
    void createUpdatesController();
    void startUpdates();
    void refreshUpdateItem();
    void installMainMenu();
    // Runs the handler on the main window's browser, if there is one.
    void withMainBrowser(void (MossGridBrowserController::*action)());
    // Shows or hides the control strip in every browser window.
    void toggleActionBar();
    bool askMainPageBeforeClosing();
    // Ends the application once its pages agreed; quitting flushes the journal on the way out.
    void quitAfterPagesAgreed();
    std::vector<std::shared_ptr<MossGridBrowserController>> openBrowsers() const;
    void saveMainWindowFrame();
    void reportFirstLoadWhenAsked();
    void openInquiry(const MossGridUrl& url);
    void tidyInquiryWindows();
    // Gives a new browser the zoom level and lets its page's wheel change it everywhere.
    void followZoom(MossGridBrowserController& browser);
    // The remembered zoom, read from its file on first use.
    MossGridZoomPreference& zoom();

    GtkWindow* window_ = nullptr;
    std::shared_ptr<MossGridBrowserController> browser_;
    MossGridLinuxUpdater::Configuration updaterConfiguration_ = MossGridLinuxUpdater::Configuration::forThisProcess();
    std::vector<MossGridUrl> pendingInquiries_;
    std::vector<std::unique_ptr<MossGridInquiryWindow>> inquiryWindows_;
    MossGridUpdaterFactory updaterFactory_;
    std::shared_ptr<MossGridUpdatesController> updates_;
    MossGridObject<GtkApplication> application_;
    std::vector<MossGridSignalConnection> connections_;
    std::unique_ptr<MossGridMenuBar> menu_;
    std::shared_ptr<MossGridJournalWindow> journalWindow_;
    std::shared_ptr<MossGridPageClosing> closing_;
    // The requester of the request under way.
    std::function<void(bool agreed)> closingAnswered_;
    // The updates controller holds it weakly.
    std::shared_ptr<MossGridMainBrowserUpdates> updatesBrowser_;
    // Set once the main page agreed, so that the window's second close goes through.
    bool mainPageAgreedToClose_ = false;
    bool terminated_ = false;
    MossGridLinuxUpdater* updater_ = nullptr;
    MossGridZoomPreference zoom_ = MossGridZoomPreference::standard();
    bool zoomLoaded_ = false;
    GtkWindow* shortcutsWindow_ = nullptr;
    MossGridSignalConnection shortcutsWindowDestroyed_;
};

} // namespace mossgrid
