#pragma once

#include "browser/MossGridDesktopOpener.h"
#include "browser/MossGridDownloads.h"
#include "browser/MossGridNavigationDecisions.h"
#include "browser/MossGridNavigationTrail.h"
#include "browser/MossGridNetworkRecovery.h"
#include "browser/MossGridPageDialogs.h"
#include "browser/MossGridPageNotifications.h"
#include "browser/MossGridPaneFocus.h"
#include "engine/MossGridWebKitWebView.h"
#include "support/MossGridError.h"
#include "support/MossGridGtk.h"
#include "support/MossGridScopedSource.h"
#include "support/MossGridUrl.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

class MossGridBrowserPrinting;
class MossGridBrowserTouchBar;
class MossGridBrowserZoom;
class MossGridFindBar;

// The brand colour: the main window's background and the toolbar band.
inline constexpr GdkRGBA mossGridBlue{0.145098f, 0.388235f, 0.921569f, 1.0f};

// Shows the service in one window: its web view, a toolbar of two buttons, a thin load
// progress bar and an error view over the page when a load fails. Its view, web view and
// bridges are built when the view is first needed.
class MossGridBrowserController : public std::enable_shared_from_this<MossGridBrowserController> {
public:
    static std::shared_ptr<MossGridBrowserController> create();
    ~MossGridBrowserController();
    MossGridBrowserController(const MossGridBrowserController&) = delete;
    MossGridBrowserController& operator=(const MossGridBrowserController&) = delete;

    // The page area: progress bar, web view and error view. Built on first use.
    GtkWidget* view();
    // The toolbar, which the window shows as its title bar.
    GtkWidget* toolbar();

    void reloadPage();
    void reloadFromServer();
    void goHome();
    void retryAfterError();
    void showError(const MossGridError& error);

    // Journals a native failure with the page shown at the time.
    void recordNativeDiagnostic(std::string_view kind, const std::optional<MossGridError>& error,
                                const std::optional<MossGridUrl>& url);

    bool isErrorViewVisible() const;
    std::string errorMessageText() const;

    // Forgets every remembered account at once, without asking. A login page on show hears of
    // it; a failure shows an alert on the window (MossGridBrowserCredentials.cpp).
    void forgetSavedCredentials();

    // Set once, when the view is built; null before. Other parts of the application reach the
    // page through it.
    const std::shared_ptr<MossGridWebKitWebView>& webView() const { return webView_; }
    // The address of the main frame's last committed load, as the navigation decisions saw it.
    const std::optional<MossGridUrl>& lastCommittedURL() const { return lastCommittedURL_; }
    // The toolbar's two buttons, the load progress bar and the error view's message.
    GtkWidget* refreshButtonForTesting() const { return refreshButton_.get(); }
    GtkWidget* homeButtonForTesting() const { return homeButton_.get(); }
    GtkWidget* progressForTesting() const { return progress_.get(); }
    GtkWidget* errorMessageForTesting() const { return errorMessage_.get(); }

    // The page's alerts, confirmations, leave-page question and file chooser (MossGridPageDialogs.h).
    MossGridPageDialogs& pageDialogs() { return *pageDialogs_; }
    // The window that dialogs are modal on, or null while the view is in none.
    GtkWindow* presentingWindow() const;
    // The same window, found each time through a weak hold on this controller, for the parts
    // that ask later and may outlive it.
    std::function<GtkWindow*()> presentingWindowFinder() const;
    // Where addresses that leave the service go. Shared with the navigation decisions.
    void setDesktopOpener(MossGridDesktopOpener opener) { desktopOpener_ = std::move(opener); }
    // The clock of the one-a-second limit on those addresses; the view must have been built.
    void setHandOffClockForTesting(std::function<DesktopHandOffs::Clock::time_point()> now) {
        desktopHandOffs_->setClock(std::move(now));
    }

    // The downloads that this controller's web view starts (MossGridDownloads.h).
    MossGridDownloads& downloads() { return *downloads_; }

    // The service's desktop notifications and the user's answer about them (MossGridPageNotifications.h).
    MossGridPageNotifications& notifications() { return *notifications_; }

    // Told of every navigation the page asked for, and of the answer, once it is decided at its
    // action (tests wait on it).
    using NavigationDecided = std::function<void(const std::optional<MossGridUrl>&, MossGridNavigationPolicyAnswer)>;
    void onNavigationDecided(NavigationDecided decided) { navigationDecided_ = std::move(decided); }
    // How long a main-frame load may take before the watchdog ends it (tests shorten it).
    void setLoadTimeoutForTesting(double seconds) { loadTimeoutSeconds_ = seconds; }
    bool loadWatchdogArmedForTesting() const { return loadWatchdog_.active(); }
    // What prints for this controller (MossGridBrowserPrinting.cpp); tests listen to its runs.
    MossGridBrowserPrinting& printingForTesting() { return *printing_; }

    // The control strip at the bottom of the view; asking for it builds the view.
    MossGridBrowserTouchBar& touchBar();

    // The find bar over the page and the page's zoom; asking for them builds the view.
    MossGridFindBar& findBar();
    MossGridBrowserZoom& zoom();
    // F6 and Shift+F6: the focus goes to the next or previous shown pane of the window, the
    // find bar, the page or the control strip (MossGridBrowserPanes.cpp).
    void moveFocusToPane(MossGridPaneDirection direction);

private:
    MossGridBrowserController();
    void loadView();
    void configureWebView();
    void configurePrintBridge(MossGridWebViewConfiguration& configuration);
    void releasePrintTransfersWithTheWindow();
    void configureCredentialsBridge(MossGridWebViewConfiguration& configuration);
    void showForgetFailureAlert();
    void configureToolbar();
    void configureButton(GtkWidget* button, const char* title, const char* symbol,
                         void (MossGridBrowserController::*action)());
    void configureErrorView();
    void configureLayout();
    void retryOnReturnWhileErrorShows();
    bool keyPressed(GtkEventControllerKey* keys, guint key, guint code, GdkModifierType state);
    void observeBrowserState();
    void showLoadProgress(GObject* view, GParamSpec* property);
    void showWhetherLoading(GObject* view, GParamSpec* property);
    void configureDiagnosticsBridge(MossGridWebViewConfiguration& configuration);

    // Navigation decisions and load failures.
    void observeNavigation();
    bool decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void decideNavigationAction(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void decideResponse(WebKitResponsePolicyDecision* decision);
    // Whether a download that the engine has just started may go on; a refused one is reported.
    bool admitsDownloadStart(WebKitDownload* download);
    void refuseDownload(const MossGridUrl& url);
    void goHomeLater();
    void recordHttpError(int status, const std::optional<MossGridUrl>& url);
    void recordDroppedHandOff(const MossGridUrl& url);
    void loadChanged(WebKitWebView* view, WebKitLoadEvent event);
    void loadFailed(const char* failingAddress, const GError* error);
    bool leaveForFailedLoad(const MossGridError& failure, const char* failingAddress);
    void webProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
    void hideErrorView();
    void armLoadWatchdog();
    void loadTimedOut();

    void configurePageRequests();
    void requestNewWindow(WebKitNavigationAction* action);

    std::shared_ptr<MossGridWebKitWebView> webView_;
    MossGridObject<GtkWidget> refreshButton_ = MossGridObject<GtkWidget>::sink(gtk_button_new());
    MossGridObject<GtkWidget> homeButton_ = MossGridObject<GtkWidget>::sink(gtk_button_new());
    MossGridObject<GtkWidget> progress_ = MossGridObject<GtkWidget>::sink(gtk_progress_bar_new());
    MossGridObject<GtkWidget> errorView_ = MossGridObject<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    MossGridObject<GtkWidget> errorMessage_ = MossGridObject<GtkWidget>::sink(gtk_label_new(""));
    MossGridSignalConnection progressObservation_;
    MossGridSignalConnection loadingObservation_;
    // Written and read by the navigation decisions.
    std::optional<MossGridUrl> lastCommittedURL_;
    MossGridDesktopOpener desktopOpener_ = openWithDefaultApplication;
    NavigationDecided navigationDecided_;
    MossGridObject<GtkWidget> view_;
    MossGridObject<GtkWidget> toolbar_;
    MossGridObject<GtkWidget> retryButton_;
    std::vector<MossGridSignalConnection> actions_;
    // The engine reports the end of a failed load as a finished one too; the error view stays.
    bool currentLoadFailed_ = false;
    // The engine ends a page load that became a download as interrupted; that is no failure.
    bool currentLoadBecameDownload_ = false;
    // The engine has no request timeout: a watchdog ends a main-frame load that never finishes.
    double loadTimeoutSeconds_;
    ScopedSource loadWatchdog_;
    bool currentLoadTimedOut_ = false;
    // Nor is a main-frame load that left the service and went to the desktop instead.
    bool currentLoadLeftService_ = false;
    // What the engine said at each navigation's action, for its response and its download.
    MossGridNavigationTrail navigationTrail_;
    std::vector<MossGridSignalConnection> pageRequests_;
    // What this window hands to the desktop (MossGridDesktopOpener.cpp).
    std::shared_ptr<DesktopHandOffs> desktopHandOffs_;
    void handOverToDesktop(const MossGridUrl& url, MossGridDesktopHandOffKind kind);
    std::shared_ptr<MossGridBrowserPrinting> printing_;
    // Shared: its channel and its buttons hold it weakly.
    std::shared_ptr<MossGridBrowserTouchBar> touchBar_;
    void moveBetweenPanesWithF6();
    std::unique_ptr<MossGridFindBar> findBar_;
    std::unique_ptr<MossGridBrowserZoom> zoom_;
    // The page comes back by itself when the network does (MossGridBrowserNetworkRecovery.cpp).
    void reloadWhenTheNetworkReturns();
    void networkChanged(GNetworkMonitor* monitor, gboolean available);
    void followNetworkRecovery(MossGridNetworkRecovery::Step step);
    MossGridNetworkRecovery networkRecovery_;
    MossGridSignalConnection networkChanges_;
    ScopedSource networkRecheck_;
    std::shared_ptr<MossGridDownloads> downloads_;
    std::shared_ptr<MossGridPageDialogs> pageDialogs_;
    std::shared_ptr<MossGridPageNotifications> notifications_;
};

} // namespace mossgrid
