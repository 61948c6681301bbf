#include "support/MossGridGLib.h"
#include "support/MossGridWindowFrames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace mossgrid {
namespace {

class MossGridWindowFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MossGridChars made(g_dir_make_tmp("mossgrid-frames-XXXXXX", nullptr));
        ASSERT_TRUE(made);
        folder_ = made.get();
    }
    void TearDown() override {
        MossGridObject<GFile> folder = MossGridObject<GFile>::adopt(g_file_new_for_path(folder_.c_str()));
        removeTree(folder.get());
    }
    std::string pathIn(const char* relative) const { return folder_ + "/" + relative; }

    static void removeTree(GFile* file) {
        MossGridObject<GFileEnumerator> children = MossGridObject<GFileEnumerator>::adopt(g_file_enumerate_children(
            file, G_FILE_ATTRIBUTE_STANDARD_NAME, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr));
        if (children) {
            GFile* child = nullptr;
            while (g_file_enumerator_iterate(children.get(), nullptr, &child, nullptr, nullptr) && child)
                removeTree(child);
        }
        g_file_delete(file, nullptr, nullptr);
    }

    std::string folder_;
};

TEST_F(MossGridWindowFramesTest, RemembersEachWindowUnderItsOwnName) {
    const MossGridWindowFrames frames(pathIn("state/mossgrid/windows.ini"));
    EXPECT_FALSE(frames.load("MossGridMainWindow"));

    ASSERT_TRUE(frames.save("MossGridMainWindow", {1000, 700, false}).ok());
    ASSERT_TRUE(frames.save("MossGridDiagnosticsWindow", {640, 480, true}).ok());
    ASSERT_TRUE(frames.save("MossGridMainWindow", {1100, 720, true}).ok());

    EXPECT_EQ(frames.load("MossGridMainWindow"), (MossGridWindowFrame{1100, 720, true}));
    EXPECT_EQ(frames.load("MossGridDiagnosticsWindow"), (MossGridWindowFrame{640, 480, true}));
    EXPECT_FALSE(frames.load("Other"));
}

TEST_F(MossGridWindowFramesTest, IgnoresDamagedOrNonsensicalEntries) {
    const struct {
        const char* contents;
    } cases[] = {
        {"garbage without groups"},
        {"[MossGridMainWindow]\nwidth=abc\nheight=700\n"},
        {"[MossGridMainWindow]\nwidth=1000\n"},
        {"[MossGridMainWindow]\nwidth=0\nheight=700\n"},
        {"[MossGridMainWindow]\nwidth=1000\nheight=-5\n"},
    };
    const MossGridWindowFrames frames(pathIn("windows.ini"));
    for (const auto& row : cases) {
        SCOPED_TRACE(row.contents);
        std::ofstream(frames.path()) << row.contents;
        EXPECT_FALSE(frames.load("MossGridMainWindow"));
        // Saving over a damaged file still works and leaves a readable entry.
        ASSERT_TRUE(frames.save("MossGridMainWindow", {900, 600, false}).ok());
        EXPECT_EQ(frames.load("MossGridMainWindow"), (MossGridWindowFrame{900, 600, false}));
    }
}

TEST_F(MossGridWindowFramesTest, SavesOwnerOnlyWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    const MossGridWindowFrames frames(pathIn("state/mossgrid/windows.ini"));
    const auto saved = frames.save("MossGridMainWindow", {1000, 700, false});
    ::umask(previous);
    ASSERT_TRUE(saved.ok());
    struct stat status {};
    ASSERT_EQ(::stat(frames.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(pathIn("state/mossgrid").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(MossGridWindowFramesTest, ReportsAFolderThatCannotBeMade) {
    std::ofstream(pathIn("blocker")) << "a file where a folder should be";
    const MossGridWindowFrames frames(pathIn("blocker/mossgrid/windows.ini"));
    const auto status = frames.save("MossGridMainWindow", {900, 600, false});
    EXPECT_FALSE(status.ok());
}

TEST(MossGridWindowFrames, StandardPathLivesInTheStateFolder) {
    const auto path = MossGridWindowFrames::standard().path();
    EXPECT_EQ(path, std::string(g_get_user_state_dir()) + "/mossgrid/windows.ini");
}

} // namespace
} // namespace mossgrid
