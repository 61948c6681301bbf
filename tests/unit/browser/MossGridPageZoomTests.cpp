/*
 * Checks the page zoom steps and the stored zoom preference. The first two tests drive the free
 * functions of MossGridPageZoom: stepping in and out along the step list, stopping at 0.5 and 3.0,
 * and snapping any level to the nearest step, with non-positive, infinite and NaN levels going to
 * the normal level. The fixture gives each preference test its own temporary folder and a file
 * path two folders below it. The preference tests cover loading, saving as an owner-only file,
 * reading damaged files, and telling followers about a new level even when saving fails.
 */
#include "browser/MossGridPageZoom.h"

#include "support/MossGridGLib.h"
#include "support/MossGridTemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

namespace mossgrid {
namespace {

namespace Zoom = MossGridPageZoom;

TEST(MossGridPageZoomTest, StepsGoUpAndDownLikeABrowserAndStopAtTheBounds) {
    const auto steps = Zoom::steps();
    ASSERT_GE(steps.size(), 3u);
    EXPECT_DOUBLE_EQ(Zoom::minimumLevel(), 0.5);
    EXPECT_DOUBLE_EQ(Zoom::maximumLevel(), 3.0);
    // The normal size is a step, so that zooming back always returns to it exactly.
    EXPECT_NE(std::find(steps.begin(), steps.end(), Zoom::normalLevel), steps.end());

    // Walking up from the smallest visits every step in order, then stays at the largest.
    std::vector<double> walked{Zoom::minimumLevel()};
    // The minimum is already in walked, and this loop adds steps.size()+1 more levels, which is
    // one more than the climb needs. The first steps.size() entries must match the steps in order,
    // and the extra entries must stay at the top. For example, with 3 steps walked holds 5 entries
    // and the last two are both 3.0.
    for (std::size_t index = 1; index < steps.size() + 2; ++index)
        walked.push_back(Zoom::zoomedIn(walked.back()));
    for (std::size_t index = 0; index < steps.size(); ++index)
        EXPECT_DOUBLE_EQ(walked[index], steps[index]) << index;
    EXPECT_DOUBLE_EQ(walked.back(), Zoom::maximumLevel());

    // This is the same count walking down from the maximum, so back[index] is compared with the
    // step list read from its end.
    std::vector<double> back{Zoom::maximumLevel()};
    for (std::size_t index = 1; index < steps.size() + 2; ++index)
        back.push_back(Zoom::zoomedOut(back.back()));
    for (std::size_t index = 0; index < steps.size(); ++index)
        EXPECT_DOUBLE_EQ(back[index], steps[steps.size() - 1 - index]) << index;
    EXPECT_DOUBLE_EQ(back.back(), Zoom::minimumLevel());

    // Around the normal level the neighbouring steps are 1.1 above and 0.9 below.
    EXPECT_DOUBLE_EQ(Zoom::zoomedIn(1.0), 1.1);
    EXPECT_DOUBLE_EQ(Zoom::zoomedOut(1.0), 0.9);
}

// A level between two steps goes to the closer one, for example 1.24 and 1.3 both become 1.25. A
// finite positive level outside the range is clamped to the nearest bound. Zero, negatives, both
// infinities and NaN are not clamped; they become the normal level.
TEST(MossGridPageZoomTest, LevelsBetweenStepsOrOutOfBoundsComeToTheNearestStep) {
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double level;
        double nearest;
    } rows[] = {
        {1.0, 1.0},
        {1.24, 1.25},
        {1.3, 1.25},
        {0.1, 0.5},
        {40.0, 3.0},
        {0.0, Zoom::normalLevel},
        {-2.0, Zoom::normalLevel},
        {infinity, Zoom::normalLevel},
        {-infinity, Zoom::normalLevel},
        {std::numeric_limits<double>::quiet_NaN(), Zoom::normalLevel},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        EXPECT_DOUBLE_EQ(Zoom::nearestStep(row.level), row.nearest);
    }
    // A level a little off a step (as a float that went through text) moves a whole step.
    EXPECT_DOUBLE_EQ(Zoom::zoomedIn(1.0999999), 1.25);
    // A level is first read as the step it is nearest to and then moved one step, so 1.2500001
    // counts as 1.25 and zooming out gives 1.1, not 1.25.
    EXPECT_DOUBLE_EQ(Zoom::zoomedOut(1.2500001), 1.1);
}

class MossGridZoomPreferenceTest : public ::testing::Test {
protected:
    // temporary_ is declared before folder_, so it is already built when folder_ is initialised
    // from its path.
    test::TemporaryFolder temporary_{"mossgrid-zoom"};
    const std::string folder_ = temporary_.path().string();
    // The file sits two folders deep, so a save on a new path must create config/mossgrid itself.
    // The first preference test saves without ever calling write().
    std::string path() const { return folder_ + "/config/mossgrid/zoom.ini"; }
    void write(const std::string& contents) const {
        // Creates the parent folders with mode 0700. If that fails, the ASSERT ends only this
        // helper, but it still marks the test as failed.
        MossGridChars inner(g_path_get_dirname(path().c_str()));
        ASSERT_EQ(g_mkdir_with_parents(inner.get(), 0700), 0);
        // Binary mode passes the row bytes through unchanged, including the leading bytes of the
        // row that are not valid UTF-8.
        std::ofstream(path(), std::ios::binary) << contents;
    }
};

// A file that does not exist loads as the normal level, and every save must leave the file at mode
// 0600.
TEST_F(MossGridZoomPreferenceTest, RemembersTheLevelInAnOwnerOnlyFile) {
    MossGridZoomPreference preference(path());
    EXPECT_DOUBLE_EQ(preference.load(), Zoom::normalLevel);

    // Loading snaps to the nearest step, so each level here must itself be a step in order to come
    // back unchanged.
    for (const double level : {1.25, 0.67, 3.0, 1.0}) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(preference.save(level).ok());
        EXPECT_DOUBLE_EQ(preference.load(), level);
        struct stat status {};
        ASSERT_EQ(stat(path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    // A file left by an older or foreign writer is not widened when saved over.
    ASSERT_EQ(chmod(path().c_str(), 0644), 0);
    ASSERT_TRUE(preference.save(1.5).ok());
    struct stat status {};
    ASSERT_EQ(stat(path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A new preference object on the same path reads 1.5, which shows the level is kept in the
    // file and not only in the object.
    EXPECT_DOUBLE_EQ(MossGridZoomPreference(path()).load(), 1.5);
}

// Text that cannot be parsed, an empty value, and non-finite, zero or negative values all give the
// normal level. Finite positive values are clamped (1e308 becomes 3.0, 0.01 becomes 0.5) or
// snapped (1.3 becomes 1.25). A wrong group name, a comma used as the decimal mark, and leading
// bytes that are not UTF-8 also give the normal level.
TEST_F(MossGridZoomPreferenceTest, ADamagedFileReadsAsTheNormalSizeOrTheNearestStep) {
    const struct {
        const char* contents;
        double level;
    } rows[] = {
        {"", Zoom::normalLevel},
        {"garbage without groups", Zoom::normalLevel},
        {"[Page]\nzoom-level=abc\n", Zoom::normalLevel},
        {"[Page]\nzoom-level=\n", Zoom::normalLevel},
        {"[Page]\nzoom-level=nan\n", Zoom::normalLevel},
        {"[Page]\nzoom-level=inf\n", Zoom::normalLevel},
        {"[Page]\nzoom-level=-1.5\n", Zoom::normalLevel},
        {"[Page]\nzoom-level=0\n", Zoom::normalLevel},
        {"[Page]\nzoom-level=1e308\n", Zoom::maximumLevel()},
        {"[Page]\nzoom-level=0.01\n", Zoom::minimumLevel()},
        {"[Page]\nzoom-level=1.3\n", 1.25},
        {"[Other]\nzoom-level=2\n", Zoom::normalLevel},
        {"[Page]\nzoom-level=1,5\n", Zoom::normalLevel},
        {"\xff\xfe[Page]\nzoom-level=2\n", Zoom::normalLevel},
        {"[Page]\nzoom-level=2.0\n", 2.0},
    };
    // Each row uses a new preference object, so no level read in an earlier row can carry over.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.contents);
        write(row.contents);
        EXPECT_DOUBLE_EQ(MossGridZoomPreference(path()).load(), row.level);
    }
}

TEST_F(MossGridZoomPreferenceTest, EachFollowerHearsANewLevelOnceEvenWhenItIsNotSaved) {
    // zoom.ini is placed under path()/blocked, and write() then creates path() as a plain file, so
    // every save on this preference fails.
    MossGridZoomPreference preference(path() + "/blocked/zoom.ini");
    write(""); // takes the place of the folder
    std::vector<double> heard;
    // observe returns a handle. Resetting it below ends the subscription, so the follower does not
    // hear the 2.0 save.
    auto following = preference.observe([&](double level) { heard.push_back(level); });
    // 1.3 snaps to 1.25, and the follower hears 1.25 even though the save fails. Saving 1.25 again
    // is the same step, so it does not notify a second time.
    EXPECT_FALSE(preference.save(1.3).ok());
    EXPECT_FALSE(preference.save(1.25).ok()); // the same step
    // level() gives the last step that was asked for, even though nothing reached the disk.
    EXPECT_DOUBLE_EQ(preference.level(), 1.25);
    following.reset();
    EXPECT_FALSE(preference.save(2.0).ok());
    EXPECT_EQ(heard, std::vector<double>{1.25});
}

// A save whose configuration folder cannot be created returns an error with a non-empty
// description.
TEST_F(MossGridZoomPreferenceTest, AFolderThatCannotBeMadeIsAnError) {
    write("");
    // The configuration folder's place is taken by a file.
    MossGridZoomPreference blocked(path() + "/zoom.ini");
    const auto saved = blocked.save(1.25);
    ASSERT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().description.empty());
}

} // namespace
} // namespace mossgrid
