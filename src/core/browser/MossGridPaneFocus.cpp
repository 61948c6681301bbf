/*
 * Cycles keyboard focus around a fixed top-to-bottom ring of panes and skips the panes that are
 * not shown.
 */
#include "browser/MossGridPaneFocus.h"

#include <array>
#include <cstddef>

namespace mossgrid {
namespace {

// The order of the ring. Going next from the control strip wraps around to the find bar.
constexpr std::array panes{MossGridPane::findBar, MossGridPane::page, MossGridPane::controlStrip};

bool isShown(MossGridPane pane, MossGridShownPanes shown) {
    switch (pane) {
    case MossGridPane::findBar:
        return shown.findBar;
    case MossGridPane::controlStrip:
        return shown.controlStrip;
    case MossGridPane::page:
        return true;
    }
    // Reached only for a value outside the enum.
    return false;
}

} // namespace

MossGridPane nextPane(std::optional<MossGridPane> current, MossGridShownPanes shown, MossGridPaneDirection direction) {
    // From outside every pane, the keyboard goes to the page first.
    if (!current) return MossGridPane::page;
    std::size_t index = 0;
    while (panes[index] != *current)
        ++index;
    // Tries each other pane once, using modulo arithmetic to wrap around. Adding the size before
    // subtracting keeps the unsigned index from going below zero. Example: from the find bar going
    // previous with only the page shown, step 1 gives index 2 (hidden control strip), and step 2
    // gives index 1, the page.
    for (std::size_t step = 1; step < panes.size(); ++step) {
        const std::size_t candidate = direction == MossGridPaneDirection::next
                                          ? (index + step) % panes.size()
                                          : (index + panes.size() - step) % panes.size();
        if (isShown(panes[candidate], shown)) return panes[candidate];
    }
    return *current;
}

} // namespace mossgrid
