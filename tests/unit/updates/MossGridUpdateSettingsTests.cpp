/*
 * Tests the update settings file. Loading an absent file gives defaults, and each field survives a
 * save and reload. Times are read with an offset, and damaged contents are refused with a
 * damagedSettings error that names the file. Saves write owner-only files and folders and leave
 * nothing beside the file, and a save that cannot create its folder is reported. Each fixture test
 * places the file two folders deep in a fresh temporary folder, so save has to create the missing
 * folders; the last test checks backgroundCheckDue against a fixed moment.
 */
#include "updates/MossGridUpdateArtefact.h"
#include "updates/MossGridUpdateSettings.h"

#include "MossGridUpdatesTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace mossgrid::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// 2026-12-16T15:31:05Z
const Clock::time_point someMoment = Clock::time_point(std::chrono::seconds(1797435065));

// Keeps the special bits as well as the permission bits, so a comparison with 0600 also fails if
// setuid, setgid or sticky is set; a failed stat is reported and yields a zeroed mode.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class MossGridUpdateSettingsTest : public ::testing::Test {
protected:
    // The config and mossgrid folders exist only once a save has created them.
    fs::path file() const { return temporary_.path() / "config" / "mossgrid" / "updates.ini"; }
    TemporaryFolder temporary_;
};

TEST_F(MossGridUpdateSettingsTest, MissingFileGivesDefaults) {
    // An absent file is not an error: automatic checks default to on, with no last check and no
    // skipped version.
    const auto loaded = MossGridUpdateSettings::load(file());
    ASSERT_TRUE(loaded.ok()) << loaded.error().description;
    EXPECT_TRUE(loaded.value().automaticChecks);
    EXPECT_FALSE(loaded.value().lastBackgroundCheck);
    EXPECT_FALSE(loaded.value().skippedVersion);
}

TEST_F(MossGridUpdateSettingsTest, RoundTripsEveryField) {
    const MossGridUpdateSettings full{false, someMoment, "1.2.0"};
    const MossGridUpdateSettings onlyDefaults{};
    const MossGridUpdateSettings checkedOnce{true, someMoment, std::nullopt};
    // Each save overwrites the file, so every load reads only what that one object wrote.
    for (const auto* settings : {&full, &onlyDefaults, &checkedOnce}) {
        ASSERT_TRUE(settings->save(file()).ok());
        const auto loaded = MossGridUpdateSettings::load(file());
        ASSERT_TRUE(loaded.ok()) << loaded.error().description;
        EXPECT_EQ(loaded.value().automaticChecks, settings->automaticChecks);
        EXPECT_EQ(loaded.value().lastBackgroundCheck, settings->lastBackgroundCheck);
        EXPECT_EQ(loaded.value().skippedVersion, settings->skippedVersion);
    }
    // The file is for people too: the keys and the UTC time are readable as they are.
    EXPECT_EQ(readFile(file()), "[updates]\nautomatic-checks=true\nlast-background-check=2026-12-16T15:31:05Z\n");
}

TEST_F(MossGridUpdateSettingsTest, ReadsATimeWrittenWithAnOffset) {
    // 16:31:05 at +01:00 is 15:31:05 UTC, the same instant as someMoment.
    writeFile(file(), "[updates]\nlast-background-check=2026-12-16T16:31:05+01:00\n");
    const auto loaded = MossGridUpdateSettings::load(file());
    ASSERT_TRUE(loaded.ok()) << loaded.error().description;
    EXPECT_EQ(loaded.value().lastBackgroundCheck, someMoment);
}

TEST_F(MossGridUpdateSettingsTest, DamagedFileIsReportedSoThatDefaultsApply) {
    // Each row is a file that load refuses as a whole: a key outside any group, an unclosed group
    // header, invalid UTF-8, a value that is not a boolean, a time that cannot be parsed or has no
    // zone, and a version with a suffix.
    const std::pair<const char*, std::string> rows[] = {
        {"NotAKeyFile", "automatic-checks=false\n"},
        {"BrokenGroup", "[updates\nautomatic-checks=false\n"},
        {"NotUtf8", "[updates]\nskipped-version=\xff\xfe\n"},
        {"AutomaticChecksNotBoolean", "[updates]\nautomatic-checks=peut-être\n"},
        {"LastCheckNotATime", "[updates]\nautomatic-checks=false\nlast-background-check=hier\n"},
        {"LastCheckWithoutZone", "[updates]\nlast-background-check=2026-12-16 15:31\n"},
        {"SkippedVersionNotAVersion", "[updates]\nskipped-version=1.2.0-beta\n"},
    };
    for (const auto& [name, contents] : rows) {
        SCOPED_TRACE(name);
        writeFile(file(), contents);
        const auto loaded = MossGridUpdateSettings::load(file());
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().domain, MossGridUpdaterErrorDomain);
        EXPECT_EQ(loaded.error().code, static_cast<long>(MossGridUpdaterErrorCode::damagedSettings));
        // The description contains the path, so the user can find the damaged file.
        EXPECT_NE(loaded.error().description.find(file().string()), std::string::npos);
    }
}

TEST_F(MossGridUpdateSettingsTest, SavesOwnerOnlyAndReplacesAWiderFile) {
    ASSERT_TRUE(MossGridUpdateSettings{}.save(file()).ok());
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(file().parent_path()), 0700u);

    // Widens the file so that the next save has to bring it back to 0600 instead of keeping the
    // existing mode.
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    ASSERT_TRUE((MossGridUpdateSettings{false, std::nullopt, "1.3"}.save(file())).ok());
    EXPECT_EQ(modeOf(file()), 0600u);
    // Nothing is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file().parent_path()))
        ++entries;
    // Only updates.ini remains in the folder after the second save.
    EXPECT_EQ(entries, 1u);
}

TEST_F(MossGridUpdateSettingsTest, SaveFailureIsAnError) {
    // The settings folder's place is taken by a file.
    writeFile(temporary_.path() / "config" / "mossgrid", "not a folder");
    const auto saved = MossGridUpdateSettings{}.save(file());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code, static_cast<long>(MossGridUpdaterErrorCode::settingsNotSaved));
}

TEST(MossGridUpdateSettings, ChecksInTheBackgroundAtMostOnceADayWhileTheSettingIsOn) {
    struct Row {
        const char* name;
        bool automaticChecks;
        std::optional<Clock::time_point> last;
        bool due;
    };
    // Due means never checked, or checked at least 24 hours before now: one second less is not
    // due, and a last check later than now also counts as due. With the setting off nothing is
    // due.
    const Row rows[] = {
        {"NeverChecked", true, std::nullopt, true},
        {"CheckedJustNow", true, someMoment, false},
        {"CheckedAlmostADayAgo", true, someMoment - 24h + 1s, false},
        {"CheckedADayAgo", true, someMoment - 24h, true},
        {"CheckedLongAgo", true, someMoment - 24h * 40, true},
        {"LastCheckInTheFuture", true, someMoment + 1h, true},
        {"SettingOffNeverChecked", false, std::nullopt, false},
        {"SettingOffLongAgo", false, someMoment - 24h * 40, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const MossGridUpdateSettings settings{row.automaticChecks, row.last, std::nullopt};
        EXPECT_EQ(settings.backgroundCheckDue(someMoment), row.due);
    }
}

} // namespace
} // namespace mossgrid::test
