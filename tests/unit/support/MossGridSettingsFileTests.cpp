#include "support/MossGridSettingsFile.h"
#include "support/MossGridTemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mossgrid::test {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the process's umask for a scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t previous_;
};

// Makes every write past a few bytes fail with EFBIG, for root as for anyone, for a scope.
class FileSizeLimitScope {
public:
    explicit FileSizeLimitScope(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        applied_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimitScope() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimitScope(const FileSizeLimitScope&) = delete;
    FileSizeLimitScope& operator=(const FileSizeLimitScope&) = delete;
    bool applied() const { return applied_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool applied_ = false;
};

class MossGridSettingsFileTest : public ::testing::Test {
protected:
    TemporaryFolder temporary_{"mossgrid-settings"};
    fs::path in(const char* relative) const { return temporary_.path() / relative; }
};

TEST_F(MossGridSettingsFileTest, WritesOwnerOnlyFromCreationWhateverTheUmask) {
    const struct {
        const char* name;
        mode_t umask;
        std::optional<mode_t> existingMode;
    } rows[] = {
        {"NoMaskNewFile", 0, std::nullopt},
        {"NoMaskOverAWorldReadableFile", 0, 0666},
        {"CommonMaskOverAGroupReadableFile", 022, 0644},
        {"StrictMaskNewFile", 077, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = in(row.name) / "mossgrid" / "strip.ini";
        if (row.existingMode) {
            writeFile(file, "[strip]\nshown=false\n");
            fs::permissions(file, fs::perms(*row.existingMode));
        }
        UmaskScope mask(row.umask);
        MossGridSettingsFile settings(file);
        ASSERT_TRUE(settings.load().ok());
        settings.setBoolean("strip", "shown", true);
        ASSERT_TRUE(settings.save().ok());
        EXPECT_EQ(modeOf(file), 0600u);
        if (!row.existingMode) {
            EXPECT_EQ(modeOf(file.parent_path()), 0700u);
        }
        EXPECT_EQ(contentsOf(file), "[strip]\nshown=true\n");
        // The temporary file of the atomic write went with the rename.
        EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"strip.ini"});
    }
}

TEST_F(MossGridSettingsFileTest, AFailedWriteKeepsTheOldFile) {
    const std::string old = "[updates]\nautomatic-checks=false\n";
    const std::string longer = "[updates]\nskipped-version=" + std::string(4096, '9') + "\n";
    const struct {
        const char* name;
        std::function<std::optional<MossGridStatus>(const fs::path&)> write;
    } rows[] = {
        {"TheDiskIsFull",
         [&](const fs::path& file) -> std::optional<MossGridStatus> {
             FileSizeLimitScope limit(16);
             if (!limit.applied()) return std::nullopt;
             return writeOwnerOnly(file, longer);
         }},
        {"TheFolderIsReadOnly",
         [&](const fs::path& file) -> std::optional<MossGridStatus> {
             // Root writes in it anyway.
             if (::geteuid() == 0) return std::nullopt;
             fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
             auto status = writeOwnerOnly(file, longer);
             fs::permissions(file.parent_path(), fs::perms::owner_all);
             return status;
         }},
    };
    int tried = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = in(row.name) / "updates.ini";
        writeFile(file, old);
        fs::permissions(file, fs::perms(0600));
        const auto status = row.write(file);
        if (!status) continue;
        ++tried;
        ASSERT_FALSE(status->ok());
        EXPECT_EQ(status->error().domain, MossGridSettingsErrorDomain);
        EXPECT_EQ(status->error().code, static_cast<long>(MossGridSettingsErrorCode::notSaved));
        EXPECT_NE(status->error().description.find(file.string()), std::string::npos);
        EXPECT_EQ(contentsOf(file), old);
        EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"updates.ini"});
    }
    EXPECT_GT(tried, 0) << "no way to make a write fail here";
    // A folder that cannot be made is an error of the same kind.
    writeFile(in("blocker"), "a file where a folder should be");
    const auto blocked = writeOwnerOnly(in("blocker") / "mossgrid" / "zoom.ini", "[Page]\n");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().code, static_cast<long>(MossGridSettingsErrorCode::notSaved));
}

TEST_F(MossGridSettingsFileTest, ADamagedOrUnreadableFileReadsAsEmptyWithAnError) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::optional<MossGridSettingsErrorCode> error;
    } rows[] = {
        {"Missing", [](const fs::path&) {}, std::nullopt},
        {"Empty", [](const fs::path& file) { writeFile(file, ""); }, std::nullopt},
        {"NoGroup", [](const fs::path& file) { writeFile(file, "shown=true\n"); }, MossGridSettingsErrorCode::damaged},
        {"BrokenGroup", [](const fs::path& file) { writeFile(file, "[strip\nshown=true\n"); },
         MossGridSettingsErrorCode::damaged},
        {"NotUtf8", [](const fs::path& file) { writeFile(file, "\xff\xfe[strip]\nshown=true\n"); },
         MossGridSettingsErrorCode::damaged},
        {"AFolder", [](const fs::path& file) { fs::create_directories(file); }, MossGridSettingsErrorCode::unreadable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = in(row.name) / "settings.ini";
        fs::create_directories(file.parent_path());
        row.make(file);
        MossGridSettingsFile settings(file);
        // Whatever an earlier load left is gone.
        settings.setBoolean("strip", "shown", true);
        const auto loaded = settings.load();
        EXPECT_FALSE(settings.contains("strip", "shown"));
        EXPECT_EQ(settings.boolean("strip", "shown"), std::nullopt);
        if (!row.error) {
            EXPECT_TRUE(loaded.ok()) << loaded.error().description;
            continue;
        }
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().domain, MossGridSettingsErrorDomain);
        EXPECT_EQ(loaded.error().code, static_cast<long>(*row.error));
        EXPECT_NE(loaded.error().description.find(file.string()), std::string::npos);
        EXPECT_NE(loaded.error().info(MossGridSettingsReasonKey), nullptr);
    }
}

TEST_F(MossGridSettingsFileTest, TypedEntriesComeBackFromTheFile) {
    const fs::path file = in("config/mossgrid/typed.ini");
    MossGridSettingsFile written(file);
    written.setBoolean("strip", "shown", true);
    written.setInteger("Main", "width", -1280);
    written.setNumber("Page", "zoom-level", 0.67);
    written.setText("updates", "note", " début\nfin « é »");
    ASSERT_TRUE(written.save().ok());

    MossGridSettingsFile read(file);
    ASSERT_TRUE(read.load().ok());
    EXPECT_EQ(read.boolean("strip", "shown"), true);
    EXPECT_EQ(read.integer("Main", "width"), -1280);
    EXPECT_EQ(read.number("Page", "zoom-level"), 0.67);
    EXPECT_EQ(read.text("updates", "note"), " début\nfin « é »");
    EXPECT_TRUE(read.contains("updates", "note"));
    // An entry of another type, or none, is absent.
    EXPECT_EQ(read.boolean("Main", "width"), std::nullopt);
    EXPECT_EQ(read.integer("Page", "zoom-level"), std::nullopt);
    EXPECT_EQ(read.number("updates", "note"), std::nullopt);
    EXPECT_EQ(read.text("strip", "hidden"), std::nullopt);
    EXPECT_FALSE(read.contains("Other", "shown"));
}

TEST_F(MossGridSettingsFileTest, ObserversHearEachChangeOnceAndNothingAfterTheirSubscriptionEnds) {
    MossGridSettingsFile settings(in("strip.ini"));
    std::vector<std::string> first;
    std::vector<std::string> second;
    auto firstSubscription = settings.observe([&](std::string_view group, std::string_view key) {
        first.push_back(std::string(group) + "/" + std::string(key));
    });
    std::optional<MossGridSettingsSubscription> secondSubscription =
        settings.observe([&](std::string_view group, std::string_view key) {
            second.push_back(std::string(group) + "/" + std::string(key));
        });

    settings.setBoolean("strip", "shown", true);
    settings.setBoolean("strip", "shown", true); // no change
    settings.setNumber("Page", "zoom-level", 1.25);
    EXPECT_EQ(first, (std::vector<std::string>{"strip/shown", "Page/zoom-level"}));
    EXPECT_EQ(second, first);

    // Destroyed, as when a window closes.
    secondSubscription.reset();
    settings.setBoolean("strip", "shown", false);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(second.size(), 2u);

    // Moved, it still listens; the moved-from one does not count twice.
    MossGridSettingsSubscription moved = std::move(firstSubscription);
    settings.setInteger("Main", "width", 900);
    EXPECT_EQ(first.size(), 4u);
    moved.reset();
    settings.setInteger("Main", "width", 1000);
    EXPECT_EQ(first.size(), 4u);

    // An observer that ends another's subscription while the change is told: that one is not told.
    std::optional<MossGridSettingsSubscription> later;
    int laterCalls = 0;
    auto ending = settings.observe([&](std::string_view, std::string_view) { later.reset(); });
    later = settings.observe([&](std::string_view, std::string_view) { ++laterCalls; });
    settings.setBoolean("strip", "shown", true);
    EXPECT_EQ(laterCalls, 0);

    // A subscription may outlive its file.
    std::optional<MossGridSettingsFile> shortLived(std::in_place, in("other.ini"));
    auto outliving = shortLived->observe([](std::string_view, std::string_view) {});
    EXPECT_TRUE(outliving);
    shortLived.reset();
    EXPECT_FALSE(outliving);
}

TEST_F(MossGridSettingsFileTest, AFileUnderItsFormerNameIsMovedOnceAndKeepsItsValues) {
    const std::string formerText = "[strip]\nshown=true\n";
    const struct {
        const char* name;
        std::optional<std::string> current;
        bool former;
        bool moveFails;
        std::optional<bool> shown;
        bool formerLeft;
    } rows[] = {
        {"OnlyTheFormer", std::nullopt, true, false, true, false},
        {"BothTheNewOneWins", "[strip]\nshown=false\n", true, false, false, true},
        {"Neither", std::nullopt, false, false, std::nullopt, false},
        {"TheMoveFailsButTheValuesHold", std::nullopt, true, true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path former = in(row.name) / "mossgrid" / "window.ini";
        const fs::path current = in(row.name) / "mossgrid" / "strip.ini";
        if (row.former) {
            writeFile(former, formerText);
            fs::permissions(former, fs::perms(0644));
        }
        if (row.current) writeFile(current, *row.current);

        MossGridSettingsFile settings(current, former);
        std::optional<FileSizeLimitScope> noRoomToWrite;
        if (row.moveFails) {
            noRoomToWrite.emplace(4);
            if (!noRoomToWrite->applied()) continue;
        }
        const auto loaded = settings.load();
        noRoomToWrite.reset();
        ASSERT_TRUE(loaded.ok()) << loaded.error().description;
        EXPECT_EQ(settings.boolean("strip", "shown"), row.shown);
        EXPECT_EQ(fs::exists(former), row.formerLeft);
        if (row.former && !row.current && !row.moveFails) {
            EXPECT_EQ(contentsOf(current), formerText);
            EXPECT_EQ(modeOf(current), 0600u);
        }
        if (!row.current && (!row.former || row.moveFails)) {
            EXPECT_FALSE(fs::exists(current));
        }
    }
    // Once moved, a former file that comes back later is not read again.
    const fs::path former = in("OnlyTheFormer") / "mossgrid" / "window.ini";
    writeFile(former, "[strip]\nshown=false\n");
    MossGridSettingsFile again(in("OnlyTheFormer") / "mossgrid" / "strip.ini", former);
    ASSERT_TRUE(again.load().ok());
    EXPECT_EQ(again.boolean("strip", "shown"), true);
}

TEST(MossGridSettingsPath, ChoicesLiveInTheConfigurationFolderAndFramesInTheStateFolder) {
    EXPECT_EQ(settingsPath(MossGridSettingsFolder::configuration, "zoom.ini"),
              fs::path(g_get_user_config_dir()) / "mossgrid" / "zoom.ini");
    EXPECT_EQ(settingsPath(MossGridSettingsFolder::state, "windows.ini"),
              fs::path(g_get_user_state_dir()) / "mossgrid" / "windows.ini");
}

} // namespace
} // namespace mossgrid::test
