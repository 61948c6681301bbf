#include "browser/MossGridNavigationTrail.h"

#include "browser/MossGridNavigationPolicy.h"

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

TEST(MossGridNavigationTrail, AdmitsADownloadStartItsResponseAdmittedOnceAndJudgesOthersByWhoAsked) {
    const std::string service = "https://" + MossGridNavigationPolicy::serviceHost();
    const std::string subdomain = "https://app." + MossGridNavigationPolicy::serviceHost();
    const auto page = address(service + "/page");
    const auto framesFile = address(subdomain + "/f.bin");
    const auto frame = address(subdomain + "/frame");
    MossGridNavigationTrail trail;
    // A frame of another origin saves nothing by itself, even by the user's action...
    EXPECT_FALSE(trail.admitsDownloadStart(framesFile, frame, page));
    trail.actionDecided(framesFile, true);
    EXPECT_FALSE(trail.admitsDownloadStart(framesFile, frame, page));
    // ...unless its response was admitted, and then for that one download only.
    trail.responseBecameDownload(framesFile);
    EXPECT_TRUE(trail.admitsDownloadStart(framesFile, frame, page));
    EXPECT_FALSE(trail.admitsDownloadStart(framesFile, frame, page));

    // The page's own origin saves what it asks for; where the engine hides who asked, only the
    // user's action does.
    const auto pagesFile = address(service + "/f.bin");
    EXPECT_TRUE(trail.admitsDownloadStart(pagesFile, page, page));
    EXPECT_FALSE(trail.admitsDownloadStart(pagesFile, std::nullopt, page));
    trail.actionDecided(pagesFile, true);
    EXPECT_TRUE(trail.admitsDownloadStart(pagesFile, std::nullopt, page));
}

} // namespace
} // namespace mossgrid
