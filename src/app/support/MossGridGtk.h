#pragma once

#include "support/MossGridGLib.h"

#include <glib-object.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace mossgrid {

// One signal handler, disconnected when the connection object dies, so that no callback
// reaches an owner that is gone.
class MossGridSignalConnection {
public:
    MossGridSignalConnection() = default;
    MossGridSignalConnection(gpointer instance, gulong handlerId) : handlerId_(handlerId) {
        g_weak_ref_init(&instance_, instance);
    }
    MossGridSignalConnection(const MossGridSignalConnection&) = delete;
    MossGridSignalConnection& operator=(const MossGridSignalConnection&) = delete;
    MossGridSignalConnection(MossGridSignalConnection&& other) noexcept { *this = std::move(other); }
    MossGridSignalConnection& operator=(MossGridSignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            if (other.handlerId_) {
                gpointer instance = g_weak_ref_get(&other.instance_);
                g_weak_ref_init(&instance_, instance);
                if (instance) g_object_unref(instance);
                handlerId_ = std::exchange(other.handlerId_, 0);
                g_weak_ref_clear(&other.instance_);
            }
        }
        return *this;
    }
    ~MossGridSignalConnection() { disconnect(); }

    void disconnect() {
        if (!handlerId_) return;
        if (gpointer instance = g_weak_ref_get(&instance_)) {
            g_signal_handler_disconnect(instance, handlerId_);
            g_object_unref(instance);
        }
        g_weak_ref_clear(&instance_);
        handlerId_ = 0;
    }

private:
    GWeakRef instance_{};
    gulong handlerId_ = 0;
};

// Connects a C++ callable to a signal; the closure owns the callable. The callable receives
// the signal's arguments; Signature is the C handler's type without the trailing user data.
template <typename Result, typename... Arguments> struct MossGridSignalThunk {
    using Function = std::function<Result(Arguments...)>;
    static Result call(Arguments... arguments, gpointer data) noexcept {
        return (*static_cast<Function*>(data))(arguments...);
    }
    static void release(gpointer data, GClosure*) noexcept { delete static_cast<Function*>(data); }
};

template <typename Result, typename... Arguments>
MossGridSignalConnection connectSignal(gpointer instance, const char* signal,
                                       std::function<Result(Arguments...)> function) {
    using Thunk = MossGridSignalThunk<Result, Arguments...>;
    auto owned = std::make_unique<typename Thunk::Function>(std::move(function));
    const gulong id = g_signal_connect_data(instance, signal, G_CALLBACK(Thunk::call), owned.release(), Thunk::release,
                                            GConnectFlags(0));
    return MossGridSignalConnection(instance, id);
}

// Connects a C++ callable for the whole life of the instance; the callable goes with the
// instance. For objects that outlive their requester and end by themselves: dialogs, downloads.
template <typename Result, typename... Arguments>
void connectSignalForInstanceLifetime(gpointer instance, const char* signal,
                                      std::function<Result(Arguments...)> function) {
    using Thunk = MossGridSignalThunk<Result, Arguments...>;
    auto owned = std::make_unique<typename Thunk::Function>(std::move(function));
    g_signal_connect_data(instance, signal, G_CALLBACK(Thunk::call), owned.release(), Thunk::release, GConnectFlags(0));
}

// Whether the window is minimised on screen (a hidden window is not).
inline bool isMinimized(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_TOPLEVEL(surface) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

// Adds to a shortcut controller the keys (in the toolkit's accelerator syntax) that run the
// callable; it answers whether it handled the key, and a key it did not handle goes on. Each
// shortcut owns a copy of the callable, released with the controller.
inline void addShortcuts(GtkEventController* keys, std::span<const std::string_view> accelerators,
                         const std::function<bool()>& run) {
    using Function = std::function<bool()>;
    for (const auto accelerator : accelerators) {
        GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(std::string(accelerator).c_str());
        if (!trigger) continue;
        GtkShortcutAction* action = gtk_callback_action_new(
            [](GtkWidget*, GVariant*, gpointer data) noexcept -> gboolean { return (*static_cast<Function*>(data))(); },
            new Function(run), [](gpointer data) noexcept { delete static_cast<Function*>(data); });
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys), gtk_shortcut_new(trigger, action));
    }
}

} // namespace mossgrid
