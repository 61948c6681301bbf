#include "browser/MossGridFindInPage.h"

#include <gtest/gtest.h>

namespace mossgrid {
namespace {

using Request = MossGridFindMatches::Request;

// A search whose first match the engine showed and whose matches it counted.
MossGridFindMatches searched(unsigned count) {
    MossGridFindMatches matches;
    matches.requested(Request::search);
    matches.countRequested();
    matches.found();
    matches.counted(count);
    return matches;
}

TEST(MossGridFindMatchesTest, StepsThroughTheMatchesAndWrapsAroundBothWays) {
    auto matches = searched(3);
    EXPECT_EQ(matches.label(), "1 sur 3");
    const struct {
        Request request;
        const char* label;
    } steps[] = {
        {Request::next, "2 sur 3"},     {Request::next, "3 sur 3"},     {Request::next, "1 sur 3"},
        {Request::previous, "3 sur 3"}, {Request::previous, "2 sur 3"}, {Request::previous, "1 sur 3"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        const auto before = matches.label();
        matches.requested(step.request);
        // Nothing moves before the engine showed the match.
        EXPECT_EQ(matches.label(), before);
        matches.found();
        EXPECT_EQ(matches.label(), step.label);
    }
}

TEST(MossGridFindMatchesTest, SaysWhenNothingMatchesAndSaysNothingForAnEmptyText) {
    MossGridFindMatches matches;
    matches.requested(Request::search);
    matches.countRequested();
    matches.notFound();
    matches.counted(0);
    EXPECT_TRUE(matches.failed());
    EXPECT_EQ(matches.label(), "Aucun résultat");

    // A count of nothing wins over a reply that claimed a match.
    auto contradicted = searched(0);
    EXPECT_EQ(contradicted.label(), "Aucun résultat");

    matches.clear();
    EXPECT_EQ(matches.label(), "");
    EXPECT_FALSE(matches.current());
}

TEST(MossGridFindMatchesTest, OnlyTheLatestSearchAndCountDescribeTheText) {
    MossGridFindMatches matches;
    // The user types "mo", then "mou" before the engine answered the first.
    matches.requested(Request::search);
    matches.countRequested();
    matches.requested(Request::search);
    matches.countRequested();
    matches.found();
    matches.counted(7);
    EXPECT_EQ(matches.label(), "");
    matches.found();
    matches.counted(2);
    EXPECT_EQ(matches.label(), "1 sur 2");
    // Replies nobody asked for change nothing.
    matches.found();
    matches.counted(9);
    matches.notFound();
    EXPECT_EQ(matches.label(), "1 sur 2");
}

TEST(MossGridFindMatchesTest, NeverShowsAPlaceBeyondTheCount) {
    auto matches = searched(3);
    for (int step = 0; step < 2; ++step) {
        matches.requested(Request::next);
        matches.found();
    }
    ASSERT_EQ(matches.label(), "3 sur 3");
    // The page lost matches since; a recount says so.
    matches.countRequested();
    matches.counted(2);
    EXPECT_EQ(matches.label(), "2 sur 2");
    matches.requested(Request::next);
    matches.found();
    EXPECT_EQ(matches.label(), "1 sur 2");

    auto many = searched(MossGridFindMatches::moreThanCounted);
    EXPECT_EQ(many.label(), "1 sur plus de 1000");
    many.requested(Request::previous);
    many.found();
    EXPECT_EQ(many.label(), "1 sur plus de 1000");
}

} // namespace
} // namespace mossgrid
