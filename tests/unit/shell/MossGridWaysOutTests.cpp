/*
 * Checks pageClosingPlan for the three ways out: quitting and relaunching ask the pages of every
 * window while closing the main window asks only its own, and a page that asks to stay makes
 * quitting and closing keep waiting but makes a relaunch refuse.
 */
#include "shell/MossGridWaysOut.h"

#include <gtest/gtest.h>

#include <vector>

namespace mossgrid::test {
namespace {

using Plan = MossGridPageClosingPlan;

TEST(MossGridWaysOutTest, EveryWayOutButClosingTheMainWindowAsksEveryPageAndOnlyTheRelaunchGivesUpOnAStay) {
    struct Row {
        MossGridWayOut way;
        Plan plan;
    };
    const std::vector<Row> rows{
        {MossGridWayOut::quit, {Plan::Pages::everyWindow, Plan::OnStay::keepWaiting}},
        {MossGridWayOut::closeMainWindow, {Plan::Pages::mainWindowOnly, Plan::OnStay::keepWaiting}},
        {MossGridWayOut::relaunch, {Plan::Pages::everyWindow, Plan::OnStay::refuse}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.way));
        EXPECT_EQ(pageClosingPlan(row.way), row.plan);
    }
}

} // namespace
} // namespace mossgrid::test
