#pragma once

#include "support/MossGridGtk.h"

#include "browser/MossGridNotificationSlots.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace mossgrid {

// The page notifications of every window, shown as the application's desktop notifications
// (GIO sends them through the desktop portal or the notification server, whichever the desktop
// has). A few at most are on the desktop at once (MossGridNotificationSlots); a click brings the
// window that posted the notification to the front and tells the page; a notification the page
// closes is withdrawn.
class MossGridDesktopNotifications {
public:
    static MossGridDesktopNotifications& shared();

    // Shows the page's notification for the window that `presentingWindow` gives when clicked.
    // False when the process has no registered application to send it with.
    bool show(WebKitNotification* notification, std::function<GtkWindow*()> presentingWindow);

    // The identifiers on the desktop, oldest first.
    const std::deque<std::string>& shownForTesting() const { return slots_.shown(); }
    // Nothing waits to go to the desktop.
    bool isIdleForTesting() const { return queue_.empty() && !awaitingServer_; }

private:
    MossGridDesktopNotifications() = default;
    void installClickAction(GApplication* application);
    void clicked(const std::string& id);
    void closedByPage(const std::string& id);
    void forget(const std::string& id);
    void enqueueShow(const std::string& id, MossGridObject<GNotification> notification);
    void enqueueWithdraw(const std::string& id);
    void sendQueued();

    struct Shown {
        MossGridObject<WebKitNotification> notification;
        std::function<GtkWindow*()> presentingWindow;
        MossGridSignalConnection closed;
    };
    MossGridNotificationSlots slots_;
    std::map<std::string, Shown> shown_;
    MossGridObject<GApplication> application_;

    // What goes to the desktop, in order. The notification server's own identifier for a
    // notification is known only once it answered, and GIO can neither replace nor withdraw a
    // notification before that: each one is sent after the server answered the one before.
    struct Queued {
        std::string id;
        // Null to withdraw it.
        MossGridObject<GNotification> notification;
    };
    std::deque<Queued> queue_;
    std::set<std::string> sent_;
    bool awaitingServer_ = false;
};

} // namespace mossgrid
