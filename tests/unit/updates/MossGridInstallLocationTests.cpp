/*
 * Tests how MossGridInstallLocation::detect classifies an install from the executable's path and a
 * system prefix, and how swapPortableFolders replaces a portable folder with a staged one. The
 * layout test is table-driven. Each LayoutRow writes files under a temporary folder and may hand
 * the portable top to another user or remove its write permission. The test then calls detect and
 * checks kind, root and versionFile. The swap fixture puts an old tree at root and a new tree at
 * staged as siblings, then checks which folder holds which content after success and after each
 * failure. Rows that need root, or that only work without it, are skipped rather than failed.
 */
#include "updates/MossGridInstallLocation.h"
#include "updates/MossGridUpdateArtefact.h"

#include "MossGridUpdatesTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace mossgrid::test {
namespace {

namespace fs = std::filesystem;
using Kind = MossGridInstallKind;

// Another user than the one running the tests; only root can hand a folder over to it.
constexpr uid_t someoneElse = 65534;

// One layout case. name doubles as the generated test name, so each row's name must be unique and
// use only letters, digits or underscores.
struct LayoutRow {
    const char* name;
    // The executable's path and the files made, relative to the temporary folder.
    const char* executable;
    std::vector<const char*> files;
    Kind kind;
    // The expected root, relative to the temporary folder.
    const char* root;
    // Defaults to none, so most rows in layoutRows leave out the sixth initialiser; only the last
    // two set it.
    enum class Change { none, ownedBySomeoneElse, notWritable } change = Change::none;
};

// Lets gtest show a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const LayoutRow& row, std::ostream* out) { *out << row.name; }

class MossGridInstallLayout : public ::testing::TestWithParam<LayoutRow> {
protected:
    // Each parameterised instance builds its own fixture, so every row starts from its own
    // TemporaryFolder object.
    TemporaryFolder temporary_;
};

TEST_P(MossGridInstallLayout, DecidesTheInstallKindFromTheExecutablesPlace) {
    const auto& row = GetParam();
    const auto& base = temporary_.path();
    // The effective uid is the one the kernel checks for permissions, so it decides which change
    // rows can run.
    const bool privileged = ::geteuid() == 0;
    if (row.change == LayoutRow::Change::ownedBySomeoneElse && !privileged)
        GTEST_SKIP() << "handing a folder to another user needs root";
    // Root may write anywhere, so a folder without write permission still looks writable to it.
    if (row.change == LayoutRow::Change::notWritable && privileged)
        GTEST_SKIP() << "root writes whatever the permissions";
    // Every made file gets the same content, including the executable; rows differ only in which
    // paths exist and whether they are files or folders.
    for (const char* made : row.files)
        writeFile(base / made, "1.2.0\n");
    const fs::path root = base / row.root;
    // The rows that change a folder change the portable folder's top.
    const fs::path changed = base / "opt/mossgrid";
    if (row.change == LayoutRow::Change::ownedBySomeoneElse) {
        // A group of -1 leaves the folder's group unchanged. ASSERT stops the row if the setup
        // itself failed, so detect never runs on the wrong layout.
        ASSERT_EQ(::chown(changed.c_str(), someoneElse, static_cast<gid_t>(-1)), 0);
    }
    if (row.change == LayoutRow::Change::notWritable) {
        // 0555 removes write permission for everyone but keeps read and search, so detect can
        // still look inside the folder.
        ASSERT_EQ(::chmod(changed.c_str(), 0555), 0);
    }

    // The second argument is the system prefix. A root equal to it gives systemPackage, while
    // usr/local in OtherPrefixIsNotThePackage gives portable.
    const auto location = MossGridInstallLocation::detect(base / row.executable, base / "usr");
    // Write permission comes back straight after detect, before any check, so the folder's
    // contents can still be removed when the test ends.
    if (row.change == LayoutRow::Change::notWritable) ::chmod(changed.c_str(), 0755);
    EXPECT_EQ(location.kind, row.kind);
    EXPECT_EQ(location.root, root);
    // A build tree has no version file; every other kind expects it at share/mossgrid/version
    // under the root.
    if (row.kind == Kind::buildTree) {
        EXPECT_TRUE(location.versionFile.empty());
    } else {
        EXPECT_EQ(location.versionFile, root / "share/mossgrid/version");
    }
}

// Portable needs the executable named mossgrid in a folder called bin, plus a regular version file
// at ../share/mossgrid/version that the user owns and can write. When any of these fails, the kind
// falls back to buildTree rooted at the executable's folder. For example, in ExecutableNotInBin a
// version file sits one level up at opt/share/mossgrid/version, yet the row expects buildTree at
// opt/mossgrid. VersionFileIsAFolder writes version/inside so that version exists only as a
// folder.
const LayoutRow layoutRows[] = {
    {"Portable",
     "opt/mossgrid/bin/mossgrid",
     {"opt/mossgrid/bin/mossgrid", "opt/mossgrid/share/mossgrid/version"},
     Kind::portable,
     "opt/mossgrid"},
    {"PortableWithoutVersionFile",
     "opt/mossgrid/bin/mossgrid",
     {"opt/mossgrid/bin/mossgrid"},
     Kind::buildTree,
     "opt/mossgrid/bin"},
    {"VersionFileIsAFolder",
     "opt/mossgrid/bin/mossgrid",
     {"opt/mossgrid/bin/mossgrid", "opt/mossgrid/share/mossgrid/version/inside"},
     Kind::buildTree,
     "opt/mossgrid/bin"},
    {"ExecutableNotInBin",
     "opt/mossgrid/mossgrid",
     {"opt/mossgrid/mossgrid", "opt/share/mossgrid/version"},
     Kind::buildTree,
     "opt/mossgrid"},
    {"OtherExecutableName",
     "opt/mossgrid/bin/mossgrid-bin",
     {"opt/mossgrid/share/mossgrid/version"},
     Kind::buildTree,
     "opt/mossgrid/bin"},
    {"BuildTree",
     "build/test/src/app/mossgrid",
     {"build/test/src/app/mossgrid"},
     Kind::buildTree,
     "build/test/src/app"},
    {"SystemPackage",
     "usr/bin/mossgrid",
     {"usr/bin/mossgrid", "usr/share/mossgrid/version"},
     Kind::systemPackage,
     "usr"},
    {"SystemPrefixWithoutVersionFile", "usr/bin/mossgrid", {"usr/bin/mossgrid"}, Kind::buildTree, "usr/bin"},
    {"OtherPrefixIsNotThePackage",
     "usr/local/bin/mossgrid",
     {"usr/local/bin/mossgrid", "usr/local/share/mossgrid/version"},
     Kind::portable,
     "usr/local"},
    {"PortableOwnedBySomeoneElse",
     "opt/mossgrid/bin/mossgrid",
     {"opt/mossgrid/bin/mossgrid", "opt/mossgrid/share/mossgrid/version"},
     Kind::buildTree,
     "opt/mossgrid/bin",
     LayoutRow::Change::ownedBySomeoneElse},
    {"PortableNotWritable",
     "opt/mossgrid/bin/mossgrid",
     {"opt/mossgrid/bin/mossgrid", "opt/mossgrid/share/mossgrid/version"},
     Kind::buildTree,
     "opt/mossgrid/bin",
     LayoutRow::Change::notWritable},
};

// The name generator turns each row's name into the test's suffix, for example
// Rows/MossGridInstallLayout.DecidesTheInstallKindFromTheExecutablesPlace/Portable.
INSTANTIATE_TEST_SUITE_P(Rows, MossGridInstallLayout, ::testing::ValuesIn(layoutRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Keeps root, staged and previous side by side in one temporary folder, so renames between them
// stay within one filesystem.
class MossGridPortableSwap : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(root() / "bin/mossgrid", "old");
        writeFile(staged() / "bin/mossgrid", "new");
    }
    fs::path root() const { return temporary_.path() / "mossgrid"; }
    fs::path staged() const { return temporary_.path() / "mossgrid.staged"; }
    fs::path previous() const { return temporary_.path() / "mossgrid.previous"; }

    TemporaryFolder temporary_;
};

TEST_F(MossGridPortableSwap, PutsTheNewVersionInPlaceAndKeepsTheOldBeside) {
    // On success, root moves to previous, staged moves to root, and staged no longer exists.
    const auto swapped = swapPortableFolders(root(), staged(), previous());
    ASSERT_TRUE(swapped.ok()) << swapped.error().description;
    EXPECT_EQ(readFile(root() / "bin/mossgrid"), "new");
    EXPECT_EQ(readFile(previous() / "bin/mossgrid"), "old");
    EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(MossGridPortableSwap, UndoesTheFirstRenameWhenTheNewVersionCannotMove) {
    // Without staged, the second rename fails after the first has already moved root to previous.
    // The swap must therefore move previous back to root.
    fs::remove_all(staged());
    const auto swapped = swapPortableFolders(root(), staged(), previous());
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().domain, MossGridUpdaterErrorDomain);
    EXPECT_EQ(swapped.error().code, static_cast<long>(MossGridUpdaterErrorCode::swapFailed));
    EXPECT_EQ(readFile(root() / "bin/mossgrid"), "old");
    EXPECT_FALSE(fs::exists(previous()));
}

TEST_F(MossGridPortableSwap, NeverReplacesAnExistingPreviousFolder) {
    // The empty case matters because POSIX rename may replace an empty directory. Refusing it
    // needs an explicit check, not only a failing rename.
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty" : "with a file");
        fs::create_directories(previous());
        if (!empty) writeFile(previous() / "kept", "kept");
        const auto swapped = swapPortableFolders(root(), staged(), previous());
        ASSERT_FALSE(swapped.ok());
        EXPECT_EQ(readFile(root() / "bin/mossgrid"), "old");
        EXPECT_EQ(readFile(staged() / "bin/mossgrid"), "new");
        // No bin under previous shows that root was never renamed into it.
        EXPECT_FALSE(fs::exists(previous() / "bin"));
        // Removed so the next iteration re-creates previous from nothing.
        fs::remove_all(previous());
    }
}

} // namespace
} // namespace mossgrid::test
