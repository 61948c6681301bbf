#include "browser/MossGridNavigationTrail.h"

#include <gtest/gtest.h>

#include <string>

namespace mossgrid {
namespace {

MossGridUrl address(const std::string& text) { return *MossGridUrl::parse(text); }

TEST(MossGridNavigationTrail, TellsWhetherTheLatestActionForAnAddressWasTheUsers) {
    MossGridNavigationTrail trail;
    const auto report = address("https://example.com/report.bin");
    EXPECT_FALSE(trail.startedByUser(report));
    trail.actionDecided(report, true);
    EXPECT_TRUE(trail.startedByUser(report));
    EXPECT_FALSE(trail.startedByUser(address("https://example.com/other.bin")));
    // A later action for the same address without the user replaces the earlier answer.
    trail.actionDecided(report, false);
    EXPECT_FALSE(trail.startedByUser(report));
    trail.actionDecided(report, true);
    EXPECT_TRUE(trail.startedByUser(report));
}

TEST(MossGridNavigationTrail, AFloodOfActionsLosesAGestureAndNeverGainsOne) {
    MossGridNavigationTrail trail;
    const auto clicked = address("https://example.com/clicked");
    trail.actionDecided(clicked, true);
    for (std::size_t index = 0; index + 1 < MossGridNavigationTrail::keptActions; ++index)
        trail.actionDecided(address("https://example.com/" + std::to_string(index)), false);
    EXPECT_TRUE(trail.startedByUser(clicked));
    trail.actionDecided(address("https://example.com/one-more"), false);
    EXPECT_FALSE(trail.startedByUser(clicked));
}

TEST(MossGridNavigationTrail, MatchesEachAdmittedDownloadOnce) {
    MossGridNavigationTrail trail;
    const auto report = address("https://example.com/report.bin");
    EXPECT_FALSE(trail.takeAdmittedDownload(report));
    trail.responseBecameDownload(report);
    trail.responseBecameDownload(report);
    EXPECT_TRUE(trail.takeAdmittedDownload(report));
    EXPECT_TRUE(trail.takeAdmittedDownload(report));
    EXPECT_FALSE(trail.takeAdmittedDownload(report));
    // Only the last few are kept.
    trail.responseBecameDownload(report);
    for (std::size_t index = 0; index < MossGridNavigationTrail::keptDownloads; ++index)
        trail.responseBecameDownload(address("https://example.com/" + std::to_string(index)));
    EXPECT_FALSE(trail.takeAdmittedDownload(report));
}

} // namespace
} // namespace mossgrid
