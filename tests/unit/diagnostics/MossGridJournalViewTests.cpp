#include "diagnostics/MossGridJournalView.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace mossgrid {
namespace {

using Scroll = MossGridJournalViewUpdate::Scroll;

const MossGridError readFailure{"fr.mossgrid.diagnostics", 1, "Le dossier du journal est inaccessible.", {}};

// A view 400 pixels high over a 2000-pixel document, whose bottom is `fromEnd` above the end.
MossGridJournalViewPlace placeAt(double fromEnd, int64_t selectionStart = 0, int64_t selectionEnd = 0) {
    return {selectionStart, selectionEnd, 2000.0 - fromEnd, 2000.0};
}

TEST(MossGridJournalReaderTest, OnlyOneReadIsInFlight) {
    MossGridJournalReader reader;
    EXPECT_TRUE(reader.startRead());
    EXPECT_FALSE(reader.startRead());
    EXPECT_TRUE(reader.isReading());
    (void)reader.finishRead(std::string("A"), placeAt(0), "10:00:00");
    EXPECT_FALSE(reader.isReading());
    EXPECT_TRUE(reader.startRead());
    // A failed read ends the read too, so the next tick tries again.
    (void)reader.finishRead(readFailure, placeAt(0), "10:00:02");
    EXPECT_TRUE(reader.startRead());
}

TEST(MossGridJournalReaderTest, TheFirstReadFillsTheViewAndFollowsTheEnd) {
    MossGridJournalReader reader;
    ASSERT_TRUE(reader.startRead());
    // Even far from the end: an empty view has no place to keep.
    const auto update = reader.finishRead(std::string("journal"), placeAt(1500), "09:05:07");
    EXPECT_EQ(update.text, "journal");
    EXPECT_EQ(update.scroll, Scroll::followEnd);
    EXPECT_EQ(update.stateLabel, "Journal local · actualisé à 09:05:07");
    EXPECT_EQ(reader.currentReport(), "journal");
}

TEST(MossGridJournalReaderTest, NewTextFollowsTheEndOnlyWithinTheToleranceAndWithoutSelection) {
    const struct {
        const char* name;
        MossGridJournalViewPlace place;
        Scroll scroll;
    } rows[] = {
        {"at the end", placeAt(0), Scroll::followEnd},
        {"24 pixels above the end", placeAt(24), Scroll::followEnd},
        {"25 pixels above the end", placeAt(25), Scroll::keepPlace},
        {"far above", placeAt(900), Scroll::keepPlace},
        {"at the end with a selection", placeAt(0, 3, 5), Scroll::keepPlace},
        {"at the end with an empty selection away from the start", placeAt(0, 4, 4), Scroll::followEnd},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MossGridJournalReader reader;
        (void)reader.finishRead(std::string("first text"), placeAt(0), "t");
        const auto update = reader.finishRead(std::string("first text, then more"), row.place, "t");
        ASSERT_TRUE(update.text);
        EXPECT_EQ(update.scroll, row.scroll);
    }
}

TEST(MossGridJournalReaderTest, TheSelectionIsKeptClippedToTheNewTextInCharacters) {
    const struct {
        const char* name;
        int64_t start;
        int64_t end;
        int64_t expectedStart;
        int64_t expectedEnd;
    } rows[] = {
        {"inside", 2, 6, 2, 6},
        {"over the new end", 5, 40, 5, 11},
        {"past the new end", 30, 40, 11, 11},
        {"empty at the start", 0, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MossGridJournalReader reader;
        (void)reader.finishRead(std::string(60, 'x'), placeAt(0), "t");
        // Eleven characters, fifteen bytes: offsets count characters, not bytes.
        const auto update = reader.finishRead(std::string("Événements…"), placeAt(300, row.start, row.end), "t");
        ASSERT_TRUE(update.text);
        EXPECT_EQ(update.selectionStart, row.expectedStart);
        EXPECT_EQ(update.selectionEnd, row.expectedEnd);
    }
}

TEST(MossGridJournalReaderTest, TheSameTextLeavesTheViewAloneButUpdatesTheTime) {
    MossGridJournalReader reader;
    (void)reader.finishRead(std::string("journal"), placeAt(0), "10:00:00");
    const auto update = reader.finishRead(std::string("journal"), placeAt(700, 1, 3), "10:00:02");
    EXPECT_FALSE(update.text);
    EXPECT_EQ(update.selectionStart, 1);
    EXPECT_EQ(update.selectionEnd, 3);
    EXPECT_EQ(update.stateLabel, "Journal local · actualisé à 10:00:02");
}

TEST(MossGridJournalReaderTest, AFailedReadKeepsTheTextAndSaysHowToRetry) {
    MossGridJournalReader reader;
    (void)reader.finishRead(std::string("journal"), placeAt(0), "10:00:00");
    ASSERT_TRUE(reader.startRead());
    const auto update = reader.finishRead(readFailure, placeAt(0), "10:00:02");
    EXPECT_FALSE(update.text);
    EXPECT_EQ(update.stateLabel,
              "Lecture impossible : Le dossier du journal est inaccessible. — Réessayez avec Actualiser.");
    EXPECT_EQ(reader.currentReport(), "journal");
}

TEST(MossGridJournalExportTest, TheNameHasTheZeroPaddedLocalTimeOnA24HourClock) {
    std::tm morning{};
    morning.tm_year = 125;
    morning.tm_mon = 2;
    morning.tm_mday = 14;
    morning.tm_hour = 9;
    morning.tm_min = 5;
    morning.tm_sec = 7;
    EXPECT_EQ(mossGridJournalExportName(morning), "MossGrid-erreurs-2025-03-14-090507.txt");
    std::tm evening = morning;
    evening.tm_mon = 11;
    evening.tm_mday = 31;
    evening.tm_hour = 23;
    evening.tm_min = 59;
    evening.tm_sec = 58;
    EXPECT_EQ(mossGridJournalExportName(evening), "MossGrid-erreurs-2025-12-31-235958.txt");
}

class MossGridJournalExportFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder =
            std::filesystem::temp_directory_path() / ("mossgrid-export-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    static std::string contents(const std::filesystem::path& path) {
        std::ifstream input(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    }
    static unsigned mode(const std::filesystem::path& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }
    std::filesystem::path folder;
};

TEST_F(MossGridJournalExportFileTest, WritesTheReportOwnerOnlyAndReplacesAnOlderFile) {
    const auto target = folder / "MossGrid-erreurs-2025-03-14-090507.txt";
    {
        std::ofstream older(target);
        older << "ancien";
    }
    std::filesystem::permissions(target, std::filesystem::perms(0644));
    const std::string report = "MossGrid — Journal de diagnostic local\nSystème : Debian\n";
    ASSERT_TRUE(mossGridWriteJournalExport(target, report).ok());
    EXPECT_EQ(contents(target), report);
    EXPECT_EQ(mode(target), 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST_F(MossGridJournalExportFileTest, AFailedReplaceLeavesNoTemporaryFileBehind) {
    // A folder in the target's place cannot be replaced by a file, even by root.
    const auto target = folder / "journal.txt";
    std::filesystem::create_directory(target);
    const auto written = mossGridWriteJournalExport(target, "nouveau");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().domain, "fr.mossgrid.diagnostics");
    EXPECT_FALSE(written.error().description.empty());
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST_F(MossGridJournalExportFileTest, AMissingFolderFails) {
    EXPECT_FALSE(mossGridWriteJournalExport(folder / "absent" / "journal.txt", "texte").ok());
}

} // namespace
} // namespace mossgrid
