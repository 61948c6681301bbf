// Notifications: the service may show desktop notifications once the user agreed, in a dialog
// asked once and remembered; every other origin is refused without a question.

#include "browser/MossGridPageNotifications.h"

#include "browser/MossGridDesktopNotifications.h"
#include "browser/MossGridPageDialogs.h"
#include "engine/MossGridWebKitEngine.h"
#include "engine/MossGridWebKitWebView.h"
#include "shell/MossGridAlert.h"

#include <utility>

namespace mossgrid {
namespace {

constexpr const char* askTitle = "Autoriser MossGrid à afficher des notifications ?";
constexpr const char* askDetail =
    "MossGrid pourra vous prévenir sur le bureau, par exemple d’un nouveau message, même quand sa fenêtre est "
    "cachée. Votre réponse est mémorisée.";
constexpr const char* denyButton = "Ne pas autoriser";
constexpr const char* allowButton = "Autoriser";

// Settles a permission request with WebKit: allow when true, deny otherwise.
void answerPermission(WebKitPermissionRequest* request, bool allowed) {
    if (allowed)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
}

} // namespace

// Construction goes only through create, because the constructor is private and copying is
// deleted, so weak_from_this in answerRequestsOf and askToAllow always finds an owning shared_ptr.
std::shared_ptr<MossGridPageNotifications>
MossGridPageNotifications::create(std::function<GtkWindow*()> presentingWindow) {
    return std::shared_ptr<MossGridPageNotifications>(new MossGridPageNotifications(std::move(presentingWindow)));
}

MossGridPageNotifications::MossGridPageNotifications(std::function<GtkWindow*()> presentingWindow)
    : presentingWindow_(std::move(presentingWindow)) {}

// Holds only a weak reference to the web view, so the URL checks below see nothing once it is
// gone. Both handlers capture a weak reference to this object and are kept in requests_. Calling
// this again for another view replaces webView_ and adds two more connections.
void MossGridPageNotifications::answerRequestsOf(const std::shared_ptr<MossGridWebKitWebView>& webView) {
    webView_ = webView;
    std::weak_ptr<MossGridPageNotifications> weakSelf = weak_from_this();
    WebKitWebView* view = webView->webKitWebView();
    requests_.push_back(connectSignal(view, "permission-request",
                                      [weakSelf](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
                                          // Other kinds keep the engine's answer, which refuses them.
                                          if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
                                          // With this object gone, a notification request is
                                          // denied here instead of being left to the engine; TRUE
                                          // tells WebKit that the request has been handled.
                                          auto self = weakSelf.lock();
                                          if (!self) {
                                              answerPermission(request, false);
                                              return TRUE;
                                          }
                                          // decidePermission may settle the request at once or
                                          // keep it until the user answers.
                                          self->decidePermission(request);
                                          return TRUE;
                                      }));
    requests_.push_back(connectSignal(view, "show-notification",
                                      [weakSelf](WebKitWebView*, WebKitNotification* notification) -> gboolean {
                                          // A notification that is not shown on the desktop is
                                          // closed at once; TRUE keeps WebKit from handling it any
                                          // further.
                                          auto self = weakSelf.lock();
                                          if (!self || !self->showsOnDesktop(notification))
                                              webkit_notification_close(notification);
                                          return TRUE;
                                      }));
}

// Asks the policy about the page's current URL as if the answer were already granted, so the
// result is grant only when the page is on the service's origin. The showing itself is left to the
// shared desktop notifications, which get the window finder.
bool MossGridPageNotifications::showsOnDesktop(WebKitNotification* notification) {
    auto webView = webView_.lock();
    // Granted to the service's origin only; a page that is elsewhere by now shows nothing.
    const bool onService =
        webView && MossGridNotificationPolicy::decide(webView->url(), MossGridNotificationAnswer::granted) ==
                       MossGridNotificationDecision::grant;
    return onService && MossGridDesktopNotifications::shared().show(notification, presentingWindow_);
}

// The remembered answer for the service's origin and the page's URL, or nullopt when the view is
// gone, go to the policy, which picks one of three outcomes.
void MossGridPageNotifications::decidePermission(WebKitPermissionRequest* request) {
    const auto remembered = permissions_.answerFor(MossGridNotificationPolicy::serviceOrigin());
    auto webView = webView_.lock();
    switch (MossGridNotificationPolicy::decide(webView ? webView->url() : std::nullopt, remembered)) {
    case MossGridNotificationDecision::grant:
        answerPermission(request, true);
        return;
    case MossGridNotificationDecision::refuse:
        answerPermission(request, false);
        return;
    case MossGridNotificationDecision::askUser:
        askToAllow(request);
        return;
    }
}

// Each request is retained, so it stays valid until the answer comes. Example: a second request
// made while the question is up makes the size 2, returns at the check, and is settled by the same
// answer as the first.
void MossGridPageNotifications::askToAllow(WebKitPermissionRequest* request) {
    pendingRequests_.push_back(MossGridObject<WebKitPermissionRequest>::retain(request));
    // One question answers every request made while it is on screen.
    if (pendingRequests_.size() > 1) return;
    // With no window to be modal on, the pending requests are denied and nothing is remembered.
    GtkWindow* window = presentingWindow_();
    if (!window) {
        answerPendingRequests(std::nullopt);
        return;
    }
    std::weak_ptr<MossGridPageNotifications> weakSelf = weak_from_this();
    // A dialog that goes unanswered, with its window or by Escape, refuses this time.
    showAlert(window,
              {GTK_MESSAGE_QUESTION,
               askTitle,
               askDetail,
               {{denyButton, MossGridPageDialogs::secondButtonResponse},
                {allowButton, MossGridPageDialogs::firstButtonResponse}},
               MossGridPageDialogs::secondButtonResponse},
              [weakSelf](int response) {
                  // A response other than the two buttons leaves given empty, so nothing is
                  // remembered.
                  std::optional<MossGridNotificationAnswer> given;
                  if (response == MossGridPageDialogs::firstButtonResponse) given = MossGridNotificationAnswer::granted;
                  if (response == MossGridPageDialogs::secondButtonResponse) given = MossGridNotificationAnswer::denied;
                  if (auto self = weakSelf.lock()) self->answerPendingRequests(given);
              });
}

void MossGridPageNotifications::answerPendingRequests(std::optional<MossGridNotificationAnswer> given) {
    if (pendingRequests_.empty()) return;
    // A dialog closed without an answer refuses this time and asks again next time.
    if (given) {
        // Only a real choice is stored, both in the permissions file and with the engine. A failed
        // save is only logged, and the requests are still answered.
        const auto status = permissions_.remember(MossGridNotificationPolicy::serviceOrigin(), *given);
        if (!status.ok())
            g_warning("The answer about notifications was not saved to %s: %s", permissions_.path().c_str(),
                      status.error().description.c_str());
        MossGridWebKitEngine::shared().rememberNotificationAnswer(*given);
    }
    // An empty optional never compares equal to granted, so no answer means deny.
    const bool allowed = given == MossGridNotificationAnswer::granted;
    // The list is emptied before the loop, so a later request starts a new question.
    for (auto& request : std::exchange(pendingRequests_, {}))
        answerPermission(request.get(), allowed);
}

} // namespace mossgrid
