#pragma once

#include "MossGridGtk.h"
#include "MossGridWebKitWebView.h"
#include "support/MossGridError.h"
#include "support/MossGridUrl.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string_view>

namespace mossgrid {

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

    // Set once, when the view is built. Other parts of the application reach the page through it.
    std::shared_ptr<MossGridWebKitWebView> webView;

    MossGridObject<GtkWidget> refreshButton;
    MossGridObject<GtkWidget> homeButton;
    MossGridObject<GtkWidget> progress;
    MossGridObject<GtkWidget> errorView;
    MossGridObject<GtkWidget> errorMessage;
    MossGridSignalConnection progressObservation;
    MossGridSignalConnection loadingObservation;
    // Written and read by the navigation decisions.
    std::optional<MossGridUrl> lastCommittedURL;

private:
    MossGridBrowserController();
    void loadView();
    void configureWebView();
    void configureCredentialsBridge(MossGridWebViewConfiguration& configuration);
    void showForgetFailureAlert();
    void configureToolbar();
    void configureButton(GtkWidget* button, const char* title, const char* symbol,
                         void (MossGridBrowserController::*action)());
    void configureErrorView();
    void configureLayout();
    void retryOnReturnWhileErrorShows();
    void observeBrowserState();
    void configureDiagnosticsBridge(MossGridWebViewConfiguration& configuration);

    // Navigation decisions and load failures.
    void observeNavigation();
    gboolean decidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void decideNavigationAction(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void decideResponse(WebKitResponsePolicyDecision* decision);
    void goHomeLater();
    void recordHttpError(int status, const std::optional<MossGridUrl>& url);
    void loadChanged(WebKitLoadEvent event);
    void loadFailed(const char* failingAddress, const GError* error);
    void webProcessTerminated();
    void hideErrorView();

    MossGridObject<GtkWidget> view_;
    MossGridObject<GtkWidget> toolbar_;
    MossGridObject<GtkWidget> retryButton_;
    std::vector<MossGridSignalConnection> actions_;
    // The engine reports the end of a failed load as a finished one too; the error view stays.
    bool currentLoadFailed_ = false;
    // The engine ends a page load that became a download as interrupted; that is no failure.
    bool currentLoadBecameDownload_ = false;
};

} // namespace mossgrid
