/*
 * Checks nextPane, which picks the pane that receives focus when moving in the next or previous
 * direction (the test name calls these F6 and Shift+F6). Going forward, the cycle runs page,
 * control strip, find bar and back to the page; going backward runs the reverse. Panes that are
 * not shown are skipped, and the page stays in the cycle even when it is alone. A missing starting
 * pane goes to the page in both directions. In the last row, a find bar that is no longer shown
 * hands focus to the page.
 */
#include "browser/MossGridPaneFocus.h"

#include <gtest/gtest.h>

#include <optional>

namespace mossgrid {
namespace {

using Pane = MossGridPane;
constexpr auto next = MossGridPaneDirection::next;
constexpr auto previous = MossGridPaneDirection::previous;

TEST(MossGridPaneFocusTest, F6GoesTopToBottomThroughTheShownPanesAndShiftF6Back) {
    const MossGridShownPanes all{.findBar = true, .controlStrip = true};
    const MossGridShownPanes stripOnly{.findBar = false, .controlStrip = true};
    const MossGridShownPanes findOnly{.findBar = true, .controlStrip = false};
    // pageOnly uses the struct's default values, and the rows named "page alone" expect these
    // defaults to hide both panes.
    const MossGridShownPanes pageOnly{};
    const struct {
        const char* name;
        std::optional<Pane> from;
        MossGridShownPanes shown;
        MossGridPaneDirection direction;
        Pane to;
    } rows[] = {
        {"page to strip", Pane::page, all, next, Pane::controlStrip},
        {"strip wraps to find bar", Pane::controlStrip, all, next, Pane::findBar},
        {"find bar to page", Pane::findBar, all, next, Pane::page},
        {"back from page to find bar", Pane::page, all, previous, Pane::findBar},
        {"back from find bar wraps to strip", Pane::findBar, all, previous, Pane::controlStrip},
        {"back from strip to page", Pane::controlStrip, all, previous, Pane::page},
        {"closed find bar skipped", Pane::controlStrip, stripOnly, next, Pane::page},
        {"closed find bar skipped back", Pane::page, stripOnly, previous, Pane::controlStrip},
        {"hidden strip skipped", Pane::page, findOnly, next, Pane::findBar},
        {"hidden strip skipped back", Pane::findBar, findOnly, previous, Pane::page},
        {"page alone keeps the focus", Pane::page, pageOnly, next, Pane::page},
        {"page alone keeps the focus back", Pane::page, pageOnly, previous, Pane::page},
        {"from the toolbar to the page", std::nullopt, all, next, Pane::page},
        {"from the toolbar back to the page", std::nullopt, all, previous, Pane::page},
        {"a pane that just closed leaves for the page", Pane::findBar, stripOnly, next, Pane::page},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // SCOPED_TRACE adds the row name to any failure, because all rows share this one
        // expectation.
        EXPECT_EQ(nextPane(row.from, row.shown, row.direction), row.to);
    }
}

} // namespace
} // namespace mossgrid
