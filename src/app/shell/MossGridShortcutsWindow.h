#pragma once

#include <gtk/gtk.h>

#include <string>

namespace mossgrid {

// The window that lists every shortcut of the application, in French, drawn from the same
// table as the menu bar's keys. Its title is "Raccourcis clavier".
class MossGridShortcutsWindow {
public:
    static constexpr const char* title = "Raccourcis clavier";

    // The description of the window in the toolkit's interface format.
    static std::string interfaceDescription();
    // A new window, not yet shown, belonging to the application and modal on the parent when
    // there is one. It goes away when closed.
    static GtkWindow* create(GtkApplication* application, GtkWindow* parent);
};

} // namespace mossgrid
