#pragma once

#include "support/MossGridBundle.h"

#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// Who an item acts on. The toolkit layer enables and routes each kind.
enum class MossGridMenuTarget {
    // The application itself: about, quit.
    application,
    // The main window's browser, whichever window is in front; unavailable while the main
    // window is closed.
    mainBrowser,
    // Whatever has the keyboard focus in the window in front: the page or a text field.
    focusedWidget,
    // The browser of the window in front, main or inquiry window; nothing in other windows.
    frontBrowser,
    // The updates controller.
    updates,
};

struct MossGridMenuItem {
    std::string_view title;
    // The action's name in the application's action group ("app." in menus).
    std::string_view action;
    // Accelerators in the toolkit's syntax; the first is the one the menu shows.
    std::vector<std::string_view> accelerators;
    MossGridMenuTarget target;
    // A check item: its action keeps an on or off state, which the menu shows.
    bool checkable = false;
};

// Items between two separators.
using MossGridMenuSection = std::vector<MossGridMenuItem>;

struct MossGridMenu {
    std::string_view title;
    std::vector<MossGridMenuSection> sections;
};

// The whole menu bar: "MossGrid", "Édition", "Navigation" and "Diagnostic", each with its
// items in order and its separators as sections. Ctrl stands where other desktops use
// Command; F5 reloads as well, as it does in every Linux browser.
const std::vector<MossGridMenu>& mossGridMainMenu();

// Every item of the menu bar, in menu order.
std::vector<MossGridMenuItem> mossGridMenuItems();

// The version the about box shows: the short version, then the build number in parentheses
// when the build has one, as the journal writes it.
std::string mossGridAboutVersion(const MossGridBundle& bundle);

} // namespace mossgrid
