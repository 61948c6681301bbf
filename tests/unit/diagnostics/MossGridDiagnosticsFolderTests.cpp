// The shared store's folder comes from $XDG_STATE_HOME, which GLib reads once per process; this
// executable sets it to a fresh folder before anything reads it.
#include "diagnostics/MossGridDiagnosticsStore.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace mossgrid {
namespace {

std::filesystem::path stateHome;

mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat attributes {};
    lstat(path.c_str(), &attributes);
    return attributes.st_mode & 07777;
}

TEST(MossGridDiagnosticsFolder, SharedStoreKeepsItsJournalInTheUserStateFolder) {
    auto& store = MossGridDiagnosticsStore::shared();
    EXPECT_EQ(&store, &MossGridDiagnosticsStore::shared());
    ASSERT_TRUE(store.directoryURL());
    EXPECT_EQ(*store.directoryURL(), stateHome / "mossgrid" / "logs");
    EXPECT_EQ(store.maxFileBytes(), 2097152);
    EXPECT_EQ(store.maxFiles(), 10);
    EXPECT_EQ(store.retentionDays(), 30);

    store.record({{"kind", "session-start"}, {"level", "info"}});
    store.flush();
    const auto file = stateHome / "mossgrid" / "logs" / "diagnostics-0.jsonl";
    EXPECT_EQ(permissionsOf(stateHome / "mossgrid" / "logs"), 0700u);
    EXPECT_EQ(permissionsOf(file), 0600u);
    std::ifstream in(file);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const auto event = nlohmann::json::parse(line);
    EXPECT_EQ(event.at("kind"), "session-start");
    EXPECT_EQ(event.at("session"), store.session());
    // The running system, named by its distribution and kernel.
    EXPECT_NE(event.at("osVersion").get<std::string>().find("Linux "), std::string::npos);
}

} // namespace
} // namespace mossgrid

int main(int argc, char** argv) {
    char* made = g_dir_make_tmp("mossgrid-state-XXXXXX", nullptr);
    mossgrid::stateHome = made;
    g_free(made);
    g_setenv("XDG_STATE_HOME", mossgrid::stateHome.c_str(), TRUE);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The shared store lives on; its queue is idle after the test's flush.
    std::error_code ignored;
    std::filesystem::remove_all(mossgrid::stateHome, ignored);
    return result;
}
