// Notifications: the service may show desktop notifications once the user agreed, in a
// dialog asked once and remembered; every other origin is refused without a question.

#include "browser/MossGridBrowserController.h"

#include "browser/MossGridDesktopNotifications.h"
#include "engine/MossGridWebKitEngine.h"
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

// Settles one queued request with the single answer given to all of them.
void answer(WebKitPermissionRequest* request, bool allowed) {
    if (allowed)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
}

} // namespace

// Both handlers capture the controller weakly and are kept in pageRequests_.
void MossGridBrowserController::configureNotifications() {
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    WebKitWebView* view = webView_->webKitWebView();
    using PermissionRequest = std::function<gboolean(WebKitWebView*, WebKitPermissionRequest*)>;
    pageRequests_.push_back(
        connectSignal(view, "permission-request",
                      PermissionRequest([weakSelf](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
                          // Other kinds keep the engine's answer, which refuses them.
                          if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
                          auto self = weakSelf.lock();
                          // With the controller gone, the request is still denied, so it is not
                          // left unanswered. TRUE tells the engine the request is handled.
                          if (!self) {
                              webkit_permission_request_deny(request);
                              return TRUE;
                          }
                          self->decideNotificationPermission(request);
                          return TRUE;
                      })));
    using ShowNotification = std::function<gboolean(WebKitWebView*, WebKitNotification*)>;
    pageRequests_.push_back(connectSignal(
        view, "show-notification",
        ShowNotification([weakSelf](WebKitWebView*, WebKitNotification* notification) -> gboolean {
            auto self = weakSelf.lock();
            // Granted to the service's origin only; a page that is elsewhere by now shows nothing.
            const bool onService = self && MossGridNotificationPolicy::decide(self->webView_->url(),
                                                                              MossGridNotificationAnswer::granted) ==
                                               MossGridNotificationDecision::grant;
            // The window callback looks the controller up only when it is called, and may give
            // nullptr. Closing the notification when it is off the service or not shown lets the
            // page know it ended.
            if (!onService || !MossGridDesktopNotifications::shared().show(notification, [weakSelf]() -> GtkWindow* {
                    auto owner = weakSelf.lock();
                    return owner ? owner->presentingWindow() : nullptr;
                }))
                webkit_notification_close(notification);
            // TRUE keeps the engine from showing the notification itself.
            return TRUE;
        })));
}

void MossGridBrowserController::decideNotificationPermission(WebKitPermissionRequest* request) {
    // The remembered answer always belongs to the service origin. decide combines it with the
    // current page's address.
    const auto remembered = notificationPermissions.answerFor(MossGridNotificationPolicy::serviceOrigin());
    switch (MossGridNotificationPolicy::decide(webView_->url(), remembered)) {
    case MossGridNotificationDecision::grant:
        webkit_permission_request_allow(request);
        return;
    case MossGridNotificationDecision::refuse:
        webkit_permission_request_deny(request);
        return;
    case MossGridNotificationDecision::askUser:
        askToAllowNotifications(request);
        return;
    }
}

void MossGridBrowserController::askToAllowNotifications(WebKitPermissionRequest* request) {
    // Retained so the request outlives this signal handler until a dialog answer or a refusal
    // settles it.
    pendingNotificationRequests_.push_back(MossGridObject<WebKitPermissionRequest>::retain(request));
    // One question answers every request made while it is on screen.
    if (pendingNotificationRequests_.size() > 1) return;
    GtkWindow* window = presentingWindow();
    // With no window to show a dialog on, every queued request is denied and nothing is
    // remembered.
    if (!window) {
        answerNotificationRequests(std::nullopt);
        return;
    }
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    // A dialog that goes unanswered, with its window or by Escape, refuses this time.
    showAlert(window,
              {GTK_MESSAGE_QUESTION,
               askTitle,
               askDetail,
               {{denyButton, secondButtonResponse}, {allowButton, firstButtonResponse}},
               secondButtonResponse},
              [weakSelf](int response) {
                  // Any other response, such as the dialog being closed, leaves the answer empty.
                  std::optional<MossGridNotificationAnswer> given;
                  if (response == firstButtonResponse) given = MossGridNotificationAnswer::granted;
                  if (response == secondButtonResponse) given = MossGridNotificationAnswer::denied;
                  if (auto self = weakSelf.lock()) self->answerNotificationRequests(given);
              });
}

void MossGridBrowserController::answerNotificationRequests(std::optional<MossGridNotificationAnswer> given) {
    // Nothing is queued: there is nothing to answer.
    if (pendingNotificationRequests_.empty()) return;
    // A dialog closed without an answer refuses this time and asks again next time.
    if (given) {
        // A failure to save is only logged. The engine is still told the answer and the requests
        // are still answered.
        const auto status = notificationPermissions.remember(MossGridNotificationPolicy::serviceOrigin(), *given);
        if (!status.ok())
            g_warning("The answer about notifications was not saved to %s: %s", notificationPermissions.path().c_str(),
                      status.error().description.c_str());
        MossGridWebKitEngine::shared().rememberNotificationAnswer(*given);
    }
    // An empty answer compares unequal to granted, so it denies.
    const bool allowed = given == MossGridNotificationAnswer::granted;
    // The queue is emptied before answering, so a request arriving later starts a new question.
    for (auto& request : std::exchange(pendingNotificationRequests_, {}))
        answer(request.get(), allowed);
}

} // namespace mossgrid
