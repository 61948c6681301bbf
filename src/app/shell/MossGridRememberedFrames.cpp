/*
 * Restores and records a window's default size and maximised state under an autosave name, through
 * the standard window-frames store; restoring falls back to the caller's size, and a failed save
 * goes only to the debug log.
 */
#include "shell/MossGridRememberedFrames.h"

#include "support/MossGridWindowFrames.h"

#include <string>

namespace mossgrid {

void restoreWindowFrame(GtkWindow* window, std::string_view autosaveName, int defaultWidth, int defaultHeight) {
    const auto frame = MossGridWindowFrames::standard().load(autosaveName);
    // A remembered frame supplies width and height together; without one, both defaults are used.
    gtk_window_set_default_size(window, frame ? frame->width : defaultWidth, frame ? frame->height : defaultHeight);
    if (frame && frame->maximized) gtk_window_maximize(window);
}

void rememberWindowFrame(GtkWindow* window, std::string_view autosaveName) {
    int width = 0;
    int height = 0;
    // Reads the default size, the same property restoreWindowFrame sets, so a stored frame feeds
    // straight back into gtk_window_set_default_size.
    gtk_window_get_default_size(window, &width, &height);
    const MossGridWindowFrame frame{width, height, static_cast<bool>(gtk_window_is_maximized(window))};
    const auto saved = MossGridWindowFrames::standard().save(autosaveName, frame);
    if (!saved)
        g_debug("The size of window \"%s\" was not saved: %s", std::string(autosaveName).c_str(),
                saved.error().description.c_str());
}

} // namespace mossgrid
