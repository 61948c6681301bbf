#pragma once

#include <optional>

namespace mossgrid {

// The parts of a browser window that the keyboard moves between with F6 and Shift+F6, as in
// every GNOME application with panes: top to bottom, the find bar, the page and the control
// strip.
enum class MossGridPane { findBar, page, controlStrip };
enum class MossGridPaneDirection { next, previous };

struct MossGridShownPanes {
    bool findBar = false;
    bool controlStrip = false;
};

// The pane the focus goes to from `current` (none when the focus is elsewhere in the window:
// the toolbar, the menu bar). Hidden panes are skipped; the page is always there, and a
// window with no other pane keeps the focus in it.
MossGridPane nextPane(std::optional<MossGridPane> current, MossGridShownPanes shown, MossGridPaneDirection direction);

} // namespace mossgrid
