#pragma once

#include "support/MossGridGLib.h"
#include "support/MossGridSignalConnection.h"

#include <glib-object.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace mossgrid {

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
