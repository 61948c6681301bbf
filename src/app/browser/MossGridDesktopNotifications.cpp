/*
 * Turns page notifications into the application's desktop notifications and carries clicks and
 * closes back to the page. show() checks that the default application can send, installs one
 * "app." action that receives clicks, lets the slots pick an identifier (possibly withdrawing the
 * oldest), and records the WebKit notification with its window and its "closed" handler in shown_.
 * What goes to the desktop passes through queue_, which sendQueued() drains one show at a time:
 * awaitingServer_ holds the queue until the notification server answers a D-Bus call made after
 * each send. sent_ holds the identifiers the desktop may still show, so only those are withdrawn.
 */
#include "browser/MossGridDesktopNotifications.h"

#include <utility>

namespace mossgrid {
namespace {

// "app.<name>" with the notification's identifier as its target.
constexpr const char* clickActionName = "mossgrid-notification-clicked";
constexpr const char* clickActionTarget = "app.mossgrid-notification-clicked";

} // namespace

// Click actions and D-Bus replies reach the instance only through shared(), so no callback holds a
// pointer that could dangle.
MossGridDesktopNotifications& MossGridDesktopNotifications::shared() {
    // Lives until the process ends, like the application it sends with.
    static auto* notifications = new MossGridDesktopNotifications();
    return *notifications;
}

// Keeps a reference to the application it sends with; a second call with the same application does
// nothing.
void MossGridDesktopNotifications::installClickAction(GApplication* application) {
    if (application_.get() == application) return;
    application_ = MossGridObject<GApplication>::retain(application);
    // An application that already has the action keeps it, so only application_ changes.
    if (g_action_map_lookup_action(G_ACTION_MAP(application), clickActionName)) return;
    auto action = MossGridObject<GSimpleAction>::adopt(g_simple_action_new(clickActionName, G_VARIANT_TYPE_STRING));
    // The string target is the slot identifier set as the default action's target in show().
    connectSignalForInstanceLifetime(action.get(), "activate", [](GSimpleAction*, GVariant* id) {
        if (id) shared().clicked(g_variant_get_string(id, nullptr));
    });
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

bool MossGridDesktopNotifications::show(WebKitNotification* notification,
                                        std::function<GtkWindow*()> presentingWindow) {
    GApplication* application = g_application_get_default();
    // GIO sends notifications only from the primary instance of an application with an identifier
    // that is registered on the bus.
    if (!application || !g_application_get_application_id(application) ||
        !g_application_get_is_registered(application) || g_application_get_is_remote(application)) {
        g_debug("A page notification was dropped: the application is not registered on the session bus");
        return false;
    }
    installClickAction(application);

    const char* tag = webkit_notification_get_tag(notification);
    // An untagged notification asks the slots with an empty tag.
    const auto placement = slots_.place(tag ? tag : "");
    if (placement.withdrawn) {
        // Told to the page as closed, as a notification the desktop dropped would be.
        auto oldest = shown_.find(*placement.withdrawn);
        // Erased and disconnected before webkit_notification_close, whose "closed" signal would
        // otherwise run closedByPage and queue a second withdrawal.
        enqueueWithdraw(*placement.withdrawn);
        if (oldest != shown_.end()) {
            auto kept = std::move(oldest->second);
            shown_.erase(oldest);
            kept.closed.disconnect();
            webkit_notification_close(kept.notification.get());
        }
    }
    // A page that reuses a tag with a new notification object sees the earlier one closed; showing
    // the same object again keeps its entry.
    if (auto replaced = shown_.find(placement.id);
        replaced != shown_.end() && replaced->second.notification.get() != notification) {
        auto kept = std::move(replaced->second);
        shown_.erase(replaced);
        kept.closed.disconnect();
        webkit_notification_close(kept.notification.get());
    }

    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    auto desktop = MossGridObject<GNotification>::adopt(g_notification_new(title && *title ? title : "MossGrid"));
    if (body && *body) g_notification_set_body(desktop.get(), body);
    // The identifier goes as a string, matching the action's G_VARIANT_TYPE_STRING parameter.
    g_notification_set_default_action_and_target(desktop.get(), clickActionTarget, "s", placement.id.c_str());
    enqueueShow(placement.id, std::move(desktop));

    // Copied for the "closed" handler.
    const std::string id = placement.id;
    Shown& entry = shown_[id];
    entry.notification = MossGridObject<WebKitNotification>::retain(notification);
    entry.presentingWindow = std::move(presentingWindow);
    entry.closed = connectSignal(notification, "closed", [id](WebKitNotification*) { shared().closedByPage(id); });
    return true;
}

void MossGridDesktopNotifications::clicked(const std::string& id) {
    auto found = shown_.find(id);
    if (found == shown_.end()) return;
    // Moved out before forget() erases the entry; the window is brought forward before the page
    // hears of the click.
    auto kept = std::move(found->second);
    forget(id);
    // The server took it off the desktop when it was clicked.
    sent_.erase(id);
    kept.closed.disconnect();
    if (kept.presentingWindow)
        if (GtkWindow* window = kept.presentingWindow()) gtk_window_present(window);
    webkit_notification_clicked(kept.notification.get());
}

void MossGridDesktopNotifications::closedByPage(const std::string& id) {
    enqueueWithdraw(id);
    forget(id);
}

// Only a pending show is replaced: with [withdraw a] queued, a new show of a lands after it as
// [withdraw a, show a], keeping the order.
void MossGridDesktopNotifications::enqueueShow(const std::string& id, MossGridObject<GNotification> notification) {
    // A newer version of one still waiting simply takes its place.
    for (auto& queued : queue_)
        if (queued.id == id && queued.notification) {
            queued.notification = std::move(notification);
            return;
        }
    queue_.push_back({id, std::move(notification)});
    sendQueued();
}

// With [show a] still queued and a never sent, the queue becomes empty and nothing goes to the
// desktop.
void MossGridDesktopNotifications::enqueueWithdraw(const std::string& id) {
    // One that never left needs no withdrawal: the queue stays as short as the desktop's list.
    std::erase_if(queue_, [&](const Queued& queued) { return queued.id == id && queued.notification; });
    if (!sent_.contains(id)) return;
    queue_.push_back({id, {}});
    sendQueued();
}

void MossGridDesktopNotifications::sendQueued() {
    // Withdrawals go out without waiting; only a show stops the loop until the server answers.
    // With no application yet, the queue waits for installClickAction.
    while (!awaitingServer_ && !queue_.empty() && application_) {
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        if (!next.notification) {
            g_application_withdraw_notification(application_.get(), next.id.c_str());
            sent_.erase(next.id);
            continue;
        }
        g_application_send_notification(application_.get(), next.id.c_str(), next.notification.get());
        sent_.insert(next.id);
        GDBusConnection* bus = g_application_get_dbus_connection(application_.get());
        // Without a D-Bus connection there is no server to wait for, so the next item goes at
        // once.
        if (!bus) continue;
        // The server handles one connection's calls in order: once it answered this one, it
        // has answered the notification before it, and GIO knows the server's identifier.
        awaitingServer_ = true;
        g_dbus_connection_call(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "GetServerInformation", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) noexcept {
                // The reply, and any error, is only released: that an answer came is what counts.
                MossGridHandle<GVariant, g_variant_unref> reply(
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
                shared().awaitingServer_ = false;
                shared().sendQueued();
            },
            nullptr);
    }
}

// Leaves queue_ and sent_ alone; callers withdraw first when the desktop must drop it.
void MossGridDesktopNotifications::forget(const std::string& id) {
    slots_.remove(id);
    shown_.erase(id);
}

} // namespace mossgrid
