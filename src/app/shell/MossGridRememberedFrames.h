#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace mossgrid {

// A window's size and maximised state, kept per autosave name across runs.

// Gives the window its remembered frame, or the default size when none is remembered.
void restoreWindowFrame(GtkWindow* window, std::string_view autosaveName, int defaultWidth, int defaultHeight);

// Remembers the window's frame. A frame that cannot be saved only costs the size at the next
// opening, so the failure is logged and goes no further.
void rememberWindowFrame(GtkWindow* window, std::string_view autosaveName);

} // namespace mossgrid
