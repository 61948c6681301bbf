// The browser controller as the web view's navigation delegate: which navigations may load,
// which leave for the desktop or become downloads, which are blocked and send the browser
// home, and what a failed load or a crashed content process shows.
#include "browser/MossGridBrowserController.h"

#include "browser/MossGridDesktopOpener.h"
#include "engine/MossGridWebKitEngine.h"
#include "engine/MossGridWebKitErrors.h"
#include "printing/MossGridBrowserPrinting.h"

#include "browser/MossGridBrowserSettings.h"
#include "browser/MossGridNavigationDecisions.h"
#include "browser/MossGridNavigationPolicy.h"
#include "diagnostics/MossGridDiagnosticsBridge.h"
#include "diagnostics/MossGridDiagnosticsStore.h"
#include "support/MossGridMainQueue.h"

#include <webkit/webkit.h>

namespace mossgrid {
namespace {

constexpr std::string_view httpErrorMessage = "Erreur HTTP à l’ouverture d’une page ou d’un document.";
constexpr std::string_view processEndedDescription =
    "Le moteur d’affichage s’est arrêté. Réouvrez MossGrid avec Réessayer.";
constexpr std::string_view droppedHandOffMessage =
    "Adresses vers le bureau limitées à une par seconde : les suivantes sont ignorées.";

// WebKitGTK does not say which frame a navigation targets. A load the user started (a click, a
// form, history, a reload) or a redirect of the page being loaded is taken as the main frame's;
// a load that markup or script starts by itself (an iframe's address) as a subframe's. The guess
// only decides whether a blocked test-space address sends the browser home; what reaches the
// desktop is decided where the engine knows the frame.
MossGridNavigationTarget inferTarget(WebKitPolicyDecisionType type, WebKitNavigationAction* action,
                                     bool webViewHasPage) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return MossGridNavigationTarget::newWindow;
    if (webkit_navigation_action_is_user_gesture(action)) return MossGridNavigationTarget::mainFrame;
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER) {
        return MossGridNavigationTarget::mainFrame;
    }
    if (!webViewHasPage || webkit_navigation_action_is_redirect(action)) return MossGridNavigationTarget::mainFrame;
    return MossGridNavigationTarget::subframe;
}

void apply(WebKitPolicyDecision* decision, MossGridNavigationPolicyAnswer answer) {
    switch (answer) {
    case MossGridNavigationPolicyAnswer::allow:
        webkit_policy_decision_use(decision);
        return;
    case MossGridNavigationPolicyAnswer::download:
        webkit_policy_decision_download(decision);
        return;
    case MossGridNavigationPolicyAnswer::cancel:
        webkit_policy_decision_ignore(decision);
        return;
    }
}

std::optional<MossGridUrl> requestAddress(WebKitURIRequest* request) {
    const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    return address ? MossGridUrl::parseLenient(address) : std::nullopt;
}

// The referrer the engine set on the request: the document that asked for it, as far as its
// referrer policy lets the engine say.
std::optional<MossGridUrl> referrerOf(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return referrer ? MossGridUrl::parseLenient(referrer) : std::nullopt;
}

std::optional<int> httpStatus(WebKitURIResponse* response, const std::optional<MossGridUrl>& url) {
    if (!response || !url) return std::nullopt;
    const std::string scheme = url->scheme();
    if (g_ascii_strcasecmp(scheme.c_str(), "http") != 0 && g_ascii_strcasecmp(scheme.c_str(), "https") != 0) {
        return std::nullopt;
    }
    return static_cast<int>(webkit_uri_response_get_status_code(response));
}

} // namespace

void MossGridBrowserController::observeNavigation() {
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    WebKitWebView* view = webView_->webKitWebView();
    actions_.push_back(connectSignal(view, "decide-policy", weakSelf, &MossGridBrowserController::decidePolicy));
    actions_.push_back(connectSignal(view, "load-changed", weakSelf, &MossGridBrowserController::loadChanged));
    actions_.push_back(connectSignal(view, "load-failed",
                                     [weakSelf](WebKitWebView*, WebKitLoadEvent, const char* address, GError* error) {
                                         if (auto self = weakSelf.lock()) self->loadFailed(address, error);
                                         // The application shows its own error view instead of the engine's error page.
                                         return true;
                                     }));
    actions_.push_back(
        connectSignal(view, "web-process-terminated", weakSelf, &MossGridBrowserController::webProcessTerminated));
}

bool MossGridBrowserController::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    } else {
        decideNavigationAction(decision, type);
    }
    return true;
}

void MossGridBrowserController::decideNavigationAction(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    MossGridNavigationActionFacts facts;
    facts.url = requestAddress(webkit_navigation_action_get_request(action));
    facts.target = inferTarget(type, action, lastCommittedURL_.has_value());
    // The engine does not name the frame a navigation came from; the main frame's committed
    // page stands for it, which also holds while a redirect of a new page is being decided.
    facts.sourceFrameURL = lastCommittedURL_;
    // WebKitGTK turns a page's download request into a download after the response.
    facts.shouldPerformDownload = false;
    facts.userGesture = webkit_navigation_action_is_user_gesture(action);
    facts.referrer = referrerOf(webkit_navigation_action_get_request(action));
    if (facts.url) navigationTrail_.actionDecided(*facts.url, facts.userGesture);
    const auto answer = MossGridNavigationDecisions::decideAction(facts);
    apply(decision, answer.answer);
    if (answer.goHome) goHomeLater();
    if (navigationDecided_) navigationDecided_(facts.url, answer.answer);
}

void MossGridBrowserController::decideResponse(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    MossGridNavigationResponseFacts facts;
    facts.url = response ? MossGridUrl::parseLenient(webkit_uri_response_get_uri(response)) : std::nullopt;
    facts.isMainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    facts.httpStatus = httpStatus(response, facts.url);
    facts.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(decision);
    facts.lastCommittedURL = lastCommittedURL_;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    facts.referrer = referrerOf(request);
    facts.userGesture = facts.url && navigationTrail_.startedByUser(*facts.url);
    const auto answer = MossGridNavigationDecisions::decideResponse(facts);
    if (answer.recordHttpError) recordHttpError(*facts.httpStatus, facts.url);
    if (answer.answer == MossGridNavigationPolicyAnswer::download) {
        if (facts.isMainFrame) currentLoadBecameDownload_ = true;
        // The download that the engine starts next carries the request's address, which a
        // redirect may have made differ from the answer's.
        const auto requested = requestAddress(request);
        if (const auto& admitted = requested ? requested : facts.url)
            navigationTrail_.responseBecameDownload(*admitted);
    }
    if (answer.refusedDownload && facts.url) refuseDownload(*facts.url);
    // The main frame's load refused here ends as interrupted; it went to the desktop (or nowhere)
    // instead, which is no failure to show.
    if (facts.isMainFrame && answer.answer == MossGridNavigationPolicyAnswer::cancel) currentLoadLeftService_ = true;
    apply(WEBKIT_POLICY_DECISION(decision), answer.answer);
    if (answer.goHome) goHomeLater();
    if (answer.handOff != MossGridDesktopHandOffKind::none) handOverToDesktop(*facts.url, answer.handOff);
}

bool MossGridBrowserController::admitsDownloadStart(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const auto url = requestAddress(request);
    if (!url) return false;
    if (navigationTrail_.admitsDownloadStart(*url, referrerOf(request), lastCommittedURL_)) return true;
    refuseDownload(*url);
    return false;
}

void MossGridBrowserController::refuseDownload(const MossGridUrl& url) {
    // Only the kind of address: its query may hold anything.
    g_debug("Refused a download that a frame asked for without the right to (a \"%s\" address)", url.scheme().c_str());
    downloads_->downloadRefused(url);
}

// A page's request for a new window: the new-window rule keeps it in this view, hands it to the
// desktop or ignores it; a page never gets a second web view. The page's other requests are
// its dialogs'.
void MossGridBrowserController::configurePageRequests() {
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    WebKitWebView* view = webView_->webKitWebView();
    desktopHandOffs_ = std::make_shared<DesktopHandOffs>(DesktopHandOffs::Hooks{
        .presentingWindow = presentingWindowFinder(),
        .open =
            [weakSelf](const MossGridUrl& url) {
                if (auto self = weakSelf.lock(); self && self->desktopOpener_) self->desktopOpener_(url);
            },
        .journalDrop =
            [weakSelf](const MossGridUrl& url) {
                if (auto self = weakSelf.lock()) self->recordDroppedHandOff(url);
            },
    });
    desktopHandOffs_->watchUserActions(webView_->widget());
    pageRequests_.push_back(
        connectSignal(view, "create", [weakSelf](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
            if (auto self = weakSelf.lock()) self->requestNewWindow(action);
            // A page never gets a new web view.
            return nullptr;
        }));
    pageDialogs_->answerRequestsOf(view);
}

void MossGridBrowserController::requestNewWindow(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    MossGridNewWindowFacts facts;
    facts.url = address ? MossGridUrl::parseLenient(address) : std::nullopt;
    facts.userGesture = webkit_navigation_action_is_user_gesture(action);
    facts.unusedUserAction = desktopHandOffs_ && desktopHandOffs_->hasUnusedUserAction();
    const auto decision = MossGridNavigationDecisions::decideNewWindow(facts);
    switch (decision) {
    case MossGridNewWindowDecision::ignore:
        return;
    case MossGridNewWindowDecision::loadInThisView:
        // The page's own request replaces the current page; the navigation rules apply to it.
        webkit_web_view_load_request(webView_->webKitWebView(), request);
        return;
    case MossGridNewWindowDecision::openExternally:
    case MossGridNewWindowDecision::confirmThenOpen:
        desktopHandOffs_->useUserAction();
        handOverToDesktop(*facts.url, decision == MossGridNewWindowDecision::openExternally
                                          ? MossGridDesktopHandOffKind::direct
                                          : MossGridDesktopHandOffKind::confirmFirst);
        return;
    }
}

void MossGridBrowserController::handOverToDesktop(const MossGridUrl& url, MossGridDesktopHandOffKind kind) {
    if (desktopHandOffs_) desktopHandOffs_->handOver(url, kind);
}

void MossGridBrowserController::recordDroppedHandOff(const MossGridUrl& url) {
    const auto page = webView_ ? webView_->url() : std::nullopt;
    MossGridDiagnosticsStore::shared().record({{"kind", "desktop-limit"},
                                               {"level", "warning"},
                                               {"message", droppedHandOffMessage},
                                               {"url", url.absoluteString()},
                                               {"page", page ? page->absoluteString() : std::string()}});
}

void MossGridBrowserController::goHomeLater() {
    // Loading from inside the engine's decision would start a navigation while it still
    // settles the one being cancelled.
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    dispatchToMainQueue([weakSelf] {
        if (auto self = weakSelf.lock()) self->webView_->load(MossGridBrowserSettings::homeRequest());
    });
}

void MossGridBrowserController::recordHttpError(int status, const std::optional<MossGridUrl>& url) {
    const auto page = webView_->url();
    MossGridDiagnosticsStore::shared().record({{"kind", "navigation-http"},
                                               {"level", "error"},
                                               {"status", status},
                                               {"message", httpErrorMessage},
                                               {"url", url ? url->absoluteString() : std::string()},
                                               {"page", page ? page->absoluteString() : std::string()}});
}

void MossGridBrowserController::loadChanged(WebKitWebView*, WebKitLoadEvent event) {
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        currentLoadFailed_ = false;
        currentLoadBecameDownload_ = false;
        currentLoadTimedOut_ = false;
        currentLoadLeftService_ = false;
        hideErrorView();
        armLoadWatchdog();
        return;
    case WEBKIT_LOAD_FINISHED:
        if (!currentLoadFailed_) hideErrorView();
        MossGridWebKitEngine::shared().checkSpellingOnceAPageLoaded();
        return;
    case WEBKIT_LOAD_COMMITTED:
        lastCommittedURL_ = webView_->url();
        // The document that was sending PDF documents is gone, and so is the need for its bytes.
        if (printing_) printing_->releaseTransfers();
        return;
    case WEBKIT_LOAD_REDIRECTED:
        return;
    }
}

void MossGridBrowserController::loadFailed(const char* failingAddress, const GError* error) {
    const MossGridError failure =
        errorFromWebKit(error, failingAddress ? std::optional<std::string>(failingAddress) : std::nullopt);
    // The watchdog stopped this load and has already said why.
    if (currentLoadTimedOut_) return;
    if (MossGridNavigationPolicy::isBlockedTestCancellation(failure)) return;
    const bool interrupted =
        failure.domain == WebKitErrorDomain && failure.code == WebKitErrorFrameLoadInterruptedByPolicyChange;
    if (interrupted && (currentLoadBecameDownload_ || currentLoadLeftService_)) return;
    if (leaveForFailedLoad(failure, failingAddress)) return;
    currentLoadFailed_ = true;
    recordNativeDiagnostic("navigation", failure, std::nullopt);
    showError(failure);
}

bool MossGridBrowserController::leaveForFailedLoad(const MossGridError& failure, const char* failingAddress) {
    // The engine reports only the main frame's failures here.
    if (currentLoadLeftService_ || !failingAddress) return false;
    const auto url = MossGridUrl::parseLenient(failingAddress);
    const auto kind = MossGridNavigationDecisions::decideFailedMainFrameLoad(failure, url);
    if (kind == MossGridDesktopHandOffKind::none) return false;
    currentLoadLeftService_ = true;
    handOverToDesktop(*url, kind);
    return true;
}

void MossGridBrowserController::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason) {
    recordNativeDiagnostic("webkit-terminated", std::nullopt, std::nullopt);
    showError(MossGridError{"MossGridWebKit", 1, std::string(processEndedDescription), {}});
}

void MossGridBrowserController::recordNativeDiagnostic(std::string_view kind, const std::optional<MossGridError>& error,
                                                       const std::optional<MossGridUrl>& url) {
    const auto page = webView_ ? webView_->url() : std::nullopt;
    MossGridDiagnosticsBridge::recordNativeDiagnostic(MossGridDiagnosticsStore::shared(), kind, error, url, page);
}

void MossGridBrowserController::configureDiagnosticsBridge(MossGridWebViewConfiguration& configuration) {
    MossGridDiagnosticsBridge::configure(configuration, MossGridDiagnosticsStore::shared(), MossGridBundle::main());
}

} // namespace mossgrid
