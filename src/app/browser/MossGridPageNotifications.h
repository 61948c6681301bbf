#pragma once

#include "browser/MossGridNotificationPermissions.h"
#include "support/MossGridGtk.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mossgrid {

class MossGridWebKitWebView;

// The page's desktop notifications: the service may show them once the user agreed, in a dialog
// asked once and remembered; every other origin is refused without a question.
//
// Shared, because the question can outlive the window that asked it: its answer finds the part
// through a weak reference and counts only while the part is there.
class MossGridPageNotifications : public std::enable_shared_from_this<MossGridPageNotifications> {
public:
    // `presentingWindow` finds the window that the question is modal on, or null.
    static std::shared_ptr<MossGridPageNotifications> create(std::function<GtkWindow*()> presentingWindow);
    MossGridPageNotifications(const MossGridPageNotifications&) = delete;
    MossGridPageNotifications& operator=(const MossGridPageNotifications&) = delete;

    // From now on, this web view's requests to notify and its notifications come here.
    void answerRequestsOf(const std::shared_ptr<MossGridWebKitWebView>& webView);

    // Where the user's answer about the service's notifications is kept.
    MossGridNotificationPermissions& permissions() { return permissions_; }

private:
    explicit MossGridPageNotifications(std::function<GtkWindow*()> presentingWindow);
    void decidePermission(WebKitPermissionRequest* request);
    void askToAllow(WebKitPermissionRequest* request);
    void answerPendingRequests(std::optional<MossGridNotificationAnswer> given);
    bool showsOnDesktop(WebKitNotification* notification);

    std::function<GtkWindow*()> presentingWindow_;
    std::weak_ptr<MossGridWebKitWebView> webView_;
    std::vector<MossGridSignalConnection> requests_;
    MossGridNotificationPermissions permissions_ = MossGridNotificationPermissions::standard();
    std::vector<MossGridObject<WebKitPermissionRequest>> pendingRequests_;
};

} // namespace mossgrid
