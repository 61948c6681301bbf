#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// The keys of the find bar, which it installs itself and the shortcuts window lists.
struct MossGridFindBarKeys {
    static constexpr std::string_view next[] = {"Return", "KP_Enter", "<Control>g"};
    static constexpr std::string_view previous[] = {"<Shift>Return", "<Shift>KP_Enter", "<Shift><Control>g"};
    static constexpr std::string_view close[] = {"Escape"};
};

// The keys that move the focus between the panes of a browser window (the find bar, the page
// and the control strip), which each window installs and the shortcuts window lists.
struct MossGridPaneKeys {
    static constexpr std::string_view next[] = {"F6"};
    static constexpr std::string_view previous[] = {"<Shift>F6"};
};

// One line of the shortcuts window: what it does, and either its keys (in the toolkit's
// accelerator syntax) or, for a pointer gesture, how it is done.
struct MossGridShortcut {
    std::string title;
    std::vector<std::string> accelerators;
    std::string gesture;

    bool operator==(const MossGridShortcut&) const = default;
};

struct MossGridShortcutGroup {
    std::string title;
    std::vector<MossGridShortcut> shortcuts;
};

// Every shortcut of the application, in French: the menu bar's items that have keys, menu by
// menu, then the keys that belong to no menu (the find bar, the panes, the zoom with the wheel,
// the error view). Built from the menu's own table, so the list shows exactly the keys in use.
std::vector<MossGridShortcutGroup> mossGridShortcutGroups();

} // namespace mossgrid
