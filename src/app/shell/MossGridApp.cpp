/*
 * Owns the GtkApplication and the windows it shows: one main browser window, any number of inquiry
 * windows opened from links, a journal window and a shortcuts window. Its signal handlers drive
 * the launch. Startup installs the style and dialog naming. Activate or open builds the browser,
 * menu and main window, and shutdown saves the frame and flushes the diagnostics. Every browser
 * follows one shared zoom preference, and each browser's zoom steps write back through
 * setZoomLevel. Quitting, closing the main window and relaunching for an update all go through
 * closePagesFor, where the pages agree or refuse before the action runs.
 */
#include "shell/MossGridApp.h"

#include "browser/MossGridBrowserZoom.h"
#include "browser/MossGridFindBar.h"
#include "shell/MossGridAccessibleDialogs.h"
#include "shell/MossGridRememberedFrames.h"
#include "shell/MossGridShortcutsWindow.h"
#include "shell/MossGridStyle.h"
#include "touchbar/MossGridBrowserTouchBar.h"

#include "browser/MossGridBrowserSettings.h"
#include "browser/MossGridPageZoom.h"
#include "diagnostics/MossGridDiagnosticsStore.h"
#include "shell/MossGridInquiryLinks.h"
#include "support/MossGridBundle.h"
#include "support/MossGridScopedSource.h"
#include "support/MossGridStartupTrace.h"

#include <glib-unix.h>

#include <algorithm>
#include <utility>

namespace mossgrid {
namespace {

// Quits the application each time the process receives the signal, as long as it is held.
ScopedSource quitOnSignal(int signal, GApplication* application) {
    // The callback returns true so the source stays attached and a second signal quits again; the
    // source lasts only while the returned value is held.
    return ScopedSource::attach(g_unix_signal_source_new(signal), [application] {
        g_application_quit(application);
        return true;
    });
}

} // namespace

// With the registered identity the application has its id and is unique, so a second launch passes
// its links to the first through "open". Otherwise it has no id and runs on its own.
MossGridApp::MossGridApp(Identity identity)
    : application_(MossGridObject<GtkApplication>::adopt(
          gtk_application_new(identity == Identity::registered ? applicationId : nullptr,
                              GApplicationFlags(G_APPLICATION_HANDLES_OPEN |
                                                (identity == Identity::registered ? 0 : G_APPLICATION_NON_UNIQUE))))) {
    GApplication* application = G_APPLICATION(application_.get());
    // Runs in the primary instance before the first activate or open.
    connections_.push_back(connectSignal(application, "startup", [](GApplication*) {
        markStartup("toolkit");
        installMossGridStyle();
        nameDialogsForScreenReaders();
        gtk_window_set_default_icon_name(applicationId);
        markStartup("style and dialog names");
    }));
    connections_.push_back(connectSignal(application, "activate", [this](GApplication*) {
        // A later activation, such as a second launch, only raises the existing window. Once the
        // main window has been destroyed, window_ is null and a new one is built.
        if (window_) {
            gtk_window_present(window_);
            return;
        }
        applicationDidFinishLaunching();
    }));
    connections_.push_back(
        connectSignal(application, "open", [this](GApplication*, GFile** files, int count, const char*) {
            // Each file GIO hands over becomes its URI string; applicationOpen keeps only the
            // inquiry links among them.
            std::vector<std::string> addresses;
            for (int index = 0; index < count; ++index) {
                MossGridChars address(g_file_get_uri(files[index]));
                addresses.emplace_back(address.get());
            }
            applicationOpen(addresses);
        }));
    // Set before any window exists; the factory runs only when the updates controller makes its
    // updater.
    updaterFactory_ = linuxUpdaterFactory();
    connections_.push_back(
        connectSignal(application, "shutdown", [this](GApplication*) { applicationWillTerminate(); }));
}

MossGridApp::~MossGridApp() {
    // The updates controller and the browser link it was started with go before the windows and
    // the menu.
    updates_.reset();
    updatesBrowser_.reset();
    // A browser kept elsewhere a little longer must not reach this application with its wheel.
    if (browser_) browser_->zoom().onStepRequested(nullptr);
    for (const auto& inquiry : inquiryWindows_)
        inquiry->browser()->zoom().onStepRequested(nullptr);
    // Disconnected first, so destroying the shortcuts window does not call back into this object
    // while it is torn down.
    shortcutsWindowDestroyed_.disconnect();
    if (shortcutsWindow_) gtk_window_destroy(shortcutsWindow_);
    closing_.reset();
    journalWindow_.reset();
    menu_.reset();
}

void MossGridApp::installMainMenu() {
    // Built once; a later main window reuses the same menu.
    if (menu_) return;
    menu_ = std::make_unique<MossGridMenuBar>(
        application_.get(),
        MossGridMenuBar::Handlers{
            {"about", [this] { MossGridMenuBar::showAbout(gtk_application_get_active_window(application_.get())); }},
            {"quit", [this] { requestQuit(); }},
            {forgetSavedCredentialsAction,
             [this] { withMainBrowser(&MossGridBrowserController::forgetSavedCredentials); }},
            {"reload", [this] { withMainBrowser(&MossGridBrowserController::reloadPage); }},
            {"reload-from-server", [this] { withMainBrowser(&MossGridBrowserController::reloadFromServer); }},
            {"go-home", [this] { withMainBrowser(&MossGridBrowserController::goHome); }},
            {"show-diagnostics", [this] { journalWindow().showJournal(); }},
            {"export-diagnostics",
             [this] {
                 journalWindow().showJournal();
                 journalWindow().exportJournal();
             }},
            {"open-diagnostics-folder", [this] { openDiagnosticsFolder(); }},
            {showActionBarAction, [this] { toggleActionBar(); }},
            {"check-for-updates",
             [this] {
                 // Without an updater factory there is nothing to check with.
                 if (updates_ && updaterFactory_) updates_->checkForUpdates();
             }},
            {"find",
             [this] {
                 if (auto front = frontBrowser()) front->findBar().open();
             }},
            {"zoom-in", [this] { setZoomLevel(MossGridPageZoom::zoomedIn(zoomLevel())); }},
            {"zoom-out", [this] { setZoomLevel(MossGridPageZoom::zoomedOut(zoomLevel())); }},
            {"zoom-reset", [this] { setZoomLevel(MossGridPageZoom::normalLevel); }},
            {"show-shortcuts", [this] { showShortcuts(); }},
        });
    // The checkbox starts from the saved preference.
    menu_->setChecked(showActionBarAction, MossGridTouchBarPreference::shown());
}

void MossGridApp::toggleActionBar() {
    // Every browser window shows or hides its strip, and the next run starts the same way.
    const bool shown = !MossGridTouchBarPreference::shown();
    MossGridTouchBarPreference::setShown(shown);
    if (menu_) menu_->setChecked(showActionBarAction, shown);
}

void MossGridApp::setZoomLevel(double level) {
    // Every browser window follows the preference, and the next run starts at the level.
    const auto saved = zoom().save(level);
    // The level still holds for this run; only the next one starts at the normal size.
    if (!saved) g_warning("Could not remember the page zoom: %s", saved.error().description.c_str());
}

MossGridZoomPreference& MossGridApp::zoom() {
    // Loaded on first use; every later call returns the same preference object.
    if (!zoomLoaded_) {
        zoom_.load();
        zoomLoaded_ = true;
    }
    return zoom_;
}

void MossGridApp::followZoom(MossGridBrowserController& follower) {
    // The follower's page takes the shared level. Its own zoom steps change the preference rather
    // than only its page, so every window moves together.
    follower.zoom().follow(zoom());
    follower.zoom().onStepRequested([this](MossGridZoomDirection direction) {
        setZoomLevel(direction == MossGridZoomDirection::in ? MossGridPageZoom::zoomedIn(zoomLevel())
                                                            : MossGridPageZoom::zoomedOut(zoomLevel()));
    });
}

std::shared_ptr<MossGridBrowserController> MossGridApp::frontBrowser() const {
    // Only the main window and on-screen inquiry windows count. With the journal or shortcuts
    // window in front the result is null, so find does nothing there.
    GtkWindow* front = gtk_application_get_active_window(application_.get());
    if (!front) return nullptr;
    if (window_ && front == window_) return browser_;
    for (const auto& inquiry : inquiryWindows_)
        if (inquiry->isOnScreen() && inquiry->window() == front) return inquiry->browser();
    return nullptr;
}

void MossGridApp::showShortcuts() {
    // One shortcuts window at a time. It is made on the first request, and its destroy handler
    // clears the pointer so the next request builds it again.
    if (!shortcutsWindow_) {
        shortcutsWindow_ =
            MossGridShortcutsWindow::create(application_.get(), gtk_application_get_active_window(application_.get()));
        shortcutsWindowDestroyed_ =
            connectSignal(shortcutsWindow_, "destroy", [this](GtkWidget*) { shortcutsWindow_ = nullptr; });
    }
    gtk_window_present(shortcutsWindow_);
}

void MossGridApp::withMainBrowser(void (MossGridBrowserController::*action)()) {
    // The items are disabled without a main window; a shortcut typed meanwhile does nothing.
    if (window_ && browser_) ((*browser_).*action)();
}

MossGridJournalWindow& MossGridApp::journalWindow() {
    // Made on first use, and its window is handed to the menu bar at that point.
    if (!journalWindow_) {
        journalWindow_ = MossGridJournalWindow::create(application_.get());
        if (menu_) menu_->watchWindow(journalWindow_->window());
    }
    return *journalWindow_;
}

void MossGridApp::openDiagnosticsFolder() {
    const auto& folder = MossGridDiagnosticsStore::shared().directoryURL();
    // Nothing to open when the store has no folder.
    if (!folder) return;
    // The application's own folder, shown by the desktop's handler of folders; pages never
    // reach this, so the rule that keeps file addresses from the desktop does not apply.
    MossGridChars address(g_filename_to_uri(folder->c_str(), nullptr, nullptr));
    if (!address) return;
    // Launched asynchronously; a failure, such as no handler for folders, is only logged at debug
    // level.
    g_app_info_launch_default_for_uri_async(
        address.get(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) noexcept {
            GError* rawError = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &rawError)) {
                MossGridErrorHandle error(rawError);
                g_debug("No application shows the journal folder: %s", errorMessage(error.get()).c_str());
            }
        },
        nullptr);
}

std::vector<std::shared_ptr<MossGridBrowserController>> MossGridApp::openBrowsers() const {
    std::vector<std::shared_ptr<MossGridBrowserController>> browsers;
    // The main browser counts only while its window exists. Inquiry windows the user closed stay
    // in the list until tidied, but are left out here.
    if (window_ && browser_) browsers.push_back(browser_);
    for (const auto& inquiry : inquiryWindows_)
        if (inquiry->isOnScreen()) browsers.push_back(inquiry->browser());
    return browsers;
}

void MossGridApp::closePagesFor(MossGridWayOut way, std::function<void(bool agreed)> answered) {
    // The way out decides whether every open page or only the main one is asked, and whether a
    // page that wants to stay refuses the whole request.
    const auto plan = pageClosingPlan(way);
    auto pages = plan.pages == MossGridPageClosingPlan::Pages::everyWindow
                     ? openBrowsers()
                     : std::vector<std::shared_ptr<MossGridBrowserController>>{browser_};
    // A new request replaces one still waiting. The old caller is told false only at the end,
    // after the new closing has started, so its callback meets the new state. For example, a quit
    // during a pending window close makes the close callback return without acting.
    auto withdrawn = std::exchange(closingAnswered_, std::move(answered));
    std::function<void()> hearRefusal;
    // Only plans that refuse on stay get a handler that reports false.
    if (plan.onStay == MossGridPageClosingPlan::OnStay::refuse)
        hearRefusal = [this] {
            closing_.reset();
            if (auto told = std::exchange(closingAnswered_, nullptr)) told(false);
        };
    closing_ = MossGridPageClosing::start(
        std::move(pages),
        [this] {
            // The closing is reset and the answer taken out before it runs, so an answer that
            // starts another closing is neither cancelled nor withdrawn by this one.
            closing_.reset();
            if (auto told = std::exchange(closingAnswered_, nullptr)) told(true);
        },
        std::move(hearRefusal));
    if (withdrawn) withdrawn(false);
}

// Quits without asking any page, so it is reached only after the pages agreed.
void MossGridApp::quitAfterPagesAgreed() { g_application_quit(G_APPLICATION(application_.get())); }

void MossGridApp::requestQuit() {
    closePagesFor(MossGridWayOut::quit, [this](bool agreed) {
        if (agreed) quitAfterPagesAgreed();
    });
}

bool MossGridApp::askMainPageBeforeClosing() {
    // The second close-request, sent by the callback below after the page agreed, passes through.
    // Until then true is returned and the window stays open.
    if (mainPageAgreedToClose_) return false;
    closePagesFor(MossGridWayOut::closeMainWindow, [this](bool agreed) {
        if (!agreed) return;
        mainPageAgreedToClose_ = true;
        if (window_) gtk_window_close(window_);
    });
    return true;
}

int MossGridApp::run(int argc, char** argv) {
    // A termination request quits like the last window closing, so the quit work still runs.
    GApplication* application = G_APPLICATION(application_.get());
    // Both sources are removed when run returns, once the application has quit.
    const ScopedSource terminate = quitOnSignal(SIGTERM, application);
    const ScopedSource interrupt = quitOnSignal(SIGINT, application);
    g_application_run(application, argc, argv);
    return 0;
}

void MossGridApp::applicationDidFinishLaunching() {
    markStartup("activated");
    // Each launch, including one after the main window was closed, builds a new browser. The
    // updates controller is made on the first launch only.
    browser_ = MossGridBrowserController::create();
    createUpdatesController();
    followZoom(*browser_);
    markStartup("browser view");
    installMainMenu();
    markStartup("menus");
    createMainWindow();
    // menu_ was set by installMainMenu just above.
    menu_->watchWindow(window_);
    menu_->setMainBrowserAvailable(true);
    markStartup("window");
    gtk_window_present(window_);
    markStartup("window shown");
    // Comes after createMainWindow, because the updates link takes window_ and its toolbar.
    startUpdates();
    markStartup("updates");
    reportFirstLoadWhenAsked();
    browser_->webView()->load(MossGridBrowserSettings::homeRequest());
    markStartup("home page requested");
    // Links that arrived during launch open now that the home page has started loading.
    for (const auto& inquiry : std::exchange(pendingInquiries_, {}))
        openInquiry(inquiry);
}

void MossGridApp::createMainWindow() {
    GtkWidget* mainWindow = gtk_application_window_new(application_.get());
    window_ = GTK_WINDOW(mainWindow);
    gtk_window_set_title(window_, "MossGrid");
    gtk_widget_add_css_class(mainWindow, "mossgrid-main");
    gtk_widget_set_size_request(mainWindow, mainWindowMinimumWidth, mainWindowMinimumHeight);

    gtk_window_set_titlebar(window_, browser_->toolbar());
    gtk_window_set_child(window_, browser_->view());

    // A saved frame, if any, replaces the default size before the window is shown.
    restoreWindowFrame(window_, mainWindowAutosaveName, mainWindowWidth, mainWindowHeight);

    connections_.push_back(connectSignal(mainWindow, "close-request", [this](GtkWindow*) -> gboolean {
        // The frame is saved on every close request, even one the page then refuses.
        saveMainWindowFrame();
        // The window stays until its page agreed to close.
        return askMainPageBeforeClosing();
    }));
    connections_.push_back(connectSignal(mainWindow, "destroy", [this](GtkWidget*) {
        window_ = nullptr;
        // Cleared so the next main window asks its page again.
        mainPageAgreedToClose_ = false;
        // Until an activation opens a new main window.
        if (menu_) menu_->setMainBrowserAvailable(false);
    }));
}

void MossGridApp::createUpdatesController() {
    // Kept across main windows; only startUpdates is repeated for a new one.
    if (updates_) return;
    updates_ = MossGridUpdatesController::create({
        .makeUpdater = updaterFactory_,
        .bundle = &MossGridBundle::main(),
        .scheduler = mainLoopScheduler(),
    });
    updates_->setStateChangedHandler([this] { refreshUpdateItem(); });
}

void MossGridApp::startUpdates() {
    // A later main window (after the user closed the first) takes over the alert and the button.
    updatesBrowser_ = std::make_shared<MossGridMainBrowserUpdates>(
        browser_, std::make_shared<MossGridMainWindowUpdates>(window_, browser_->toolbar()),
        [this](std::function<void(bool agreed)> answered) {
            closePagesFor(MossGridWayOut::relaunch, std::move(answered));
        });
    updates_->start(updatesBrowser_);
    refreshUpdateItem();
}

void MossGridApp::refreshUpdateItem() {
    // The check item is enabled only with an updater factory and a controller, and only when the
    // controller itself allows it.
    if (menu_) menu_->setUpdateCheckEnabled(updaterFactory_ && updates_ && updates_->validateMenuItem());
}

void MossGridApp::saveMainWindowFrame() {
    if (window_) rememberWindowFrame(window_, mainWindowAutosaveName);
}

void MossGridApp::applicationOpen(const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
        // Anything but a well-formed inquiry link is dropped without a word.
        auto url = MossGridInquiryLinks::resumeURL(address);
        if (!url) continue;
        // Once launched, links open at once, even after the user closed the main window.
        if (browser_)
            openInquiry(*url);
        else
            pendingInquiries_.push_back(std::move(*url));
    }
    // Opening links starts the application without an activation; it still needs its main
    // window, whose launch opens the queued links.
    if (!browser_) applicationDidFinishLaunching();
}

void MossGridApp::openInquiry(const MossGridUrl& url) {
    auto inquiry = MossGridInquiryWindow::create(application_.get());
    followZoom(*inquiry->browser());
    // Closed windows are dropped before the new one is appended, so the list keeps only windows
    // that are on screen, plus this one.
    tidyInquiryWindows();
    MossGridInquiryWindow& opened = *inquiryWindows_.emplace_back(std::move(inquiry));
    if (menu_) menu_->watchWindow(opened.window());
    opened.showWindow();
    // Inquiry pages load with the protocol's cache policy and the page request timeout.
    opened.browser()->webView()->load(
        {url, MossGridCachePolicy::useProtocolCachePolicy, MossGridBrowserSettings::pageRequestTimeoutSeconds});
    gtk_window_present(opened.window());
}

void MossGridApp::tidyInquiryWindows() {
    // Windows the user closed go; visible or minimised ones stay, in their order.
    std::erase_if(inquiryWindows_, [](const auto& inquiry) { return !inquiry->isOnScreen(); });
}

MossGridUpdaterFactory MossGridApp::linuxUpdaterFactory() {
    return [this](MossGridUpdaterDelegate& delegate) -> std::unique_ptr<MossGridUpdater> {
        // Works on a copy, so the defaults filled in below never change updaterConfiguration_;
        // fields already set are kept.
        auto configuration = updaterConfiguration_;
        if (!configuration.parentWindow) configuration.parentWindow = [this] { return window_; };
        // The pages already agreed, through the page-closing path of the relaunch.
        if (!configuration.quit) configuration.quit = [this] { quitAfterPagesAgreed(); };
        auto made = std::make_unique<MossGridLinuxUpdater>(std::move(configuration), delegate);
        // A raw pointer to the updater; ownership goes to the caller through the returned
        // unique_ptr.
        updater_ = made.get();
        return made;
    };
}

void MossGridApp::applicationWillTerminate() {
    // Guarded, so the frame is saved and the journal flushed only the first time.
    if (terminated_) return;
    terminated_ = true;
    saveMainWindowFrame();
    // Events still on their way to the journal reach the disk before the process ends.
    MossGridDiagnosticsStore::shared().flush();
}

void MossGridApp::reportFirstLoadWhenAsked() {
    // For the start-up benchmark: one line on standard error when the first page has loaded.
    if (!startupIsReported()) return;
    // Shared by the handler's copies, so only the first finished load is reported; the connection
    // stays in connections_ for the application's life.
    auto reported = std::make_shared<bool>(false);
    connections_.push_back(connectSignal(browser_->webView()->webKitWebView(), "load-changed",
                                         [reported](WebKitWebView*, WebKitLoadEvent event) {
                                             if (event != WEBKIT_LOAD_FINISHED || *reported) return;
                                             *reported = true;
                                             markStartup("first load finished");
                                         }));
}

} // namespace mossgrid
