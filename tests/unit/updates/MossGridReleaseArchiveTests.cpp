/*
 * Tests unpackReleaseArchive, which unpacks a .tar.zst release into a destination folder that must
 * not exist yet, keeping only what lies under the single top folder. Tarballs are built from Entry
 * lists with the support helpers. releaseStart gives a well-formed beginning, and each hostile row
 * appends entries that reach outside the destination, write through links, or replace earlier
 * entries. Each refused archive must report unsafeArchive. It must also leave no destination
 * behind and an outside folder holding only its unchanged secret file. Input that is not a
 * tarball, or is cut short, must give a failure and likewise remove the partial folder.
 */
#include "updates/MossGridUpdateArtefact.h"

#include "MossGridUpdatesTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mossgrid::test {
namespace {

namespace fs = std::filesystem;
using Code = MossGridUpdaterErrorCode;

// The one folder every entry of a well-formed release lives under; unpacking strips it.
constexpr const char* top = "mossgrid-1.2.0-x86_64";

// Tar member paths always use "/", whatever the platform.
std::string inTop(const std::string& name) { return std::string(top) + "/" + name; }

// The start of a well-formed release, before any hostile entry.
std::vector<Entry> releaseStart() {
    // Folder entries come before their contents. The executable gets mode 0755 so the unpack test
    // can check that the execute bit survived.
    return {folder(top), folder(inTop("bin")), file(inTop("bin/mossgrid"), "#!/bin/sh\necho 1.2.0\n", 0755),
            folder(inTop("share/mossgrid")), file(inTop("share/mossgrid/version"), "1.2.0\n")};
}

class MossGridReleaseArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Created before each test so expectNothingLeftBehind has a known baseline: outside holds
        // exactly one file, secret.
        fs::create_directories(outside());
        writeFile(secret(), "secret\n");
    }

    fs::path tarball() const { return temporary_.path() / "mossgrid-1.2.0-x86_64.tar.zst"; }
    fs::path destination() const { return temporary_.path() / "staged"; }
    // A folder beside the destination that hostile entries aim at.
    fs::path outside() const { return temporary_.path() / "outside"; }
    fs::path secret() const { return outside() / "secret"; }

    // Nothing beside the destination moved, and the partial folder is gone.
    void expectNothingLeftBehind() {
        // symlink_status does not follow links, so even a dangling symlink left at the destination
        // counts as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination())));
        EXPECT_EQ(readFile(secret()), "secret\n");
        // A count of 1 shows that no hardlink entry gave secret a second name anywhere.
        EXPECT_EQ(fs::hard_link_count(secret()), 1u);
        std::vector<fs::path> inOutside;
        // Listing outside catches new files such as evil written through a link or a ".." path.
        for (const auto& item : fs::directory_iterator(outside()))
            inOutside.push_back(item.path());
        EXPECT_EQ(inOutside, std::vector<fs::path>{secret()});
    }

    TemporaryFolder temporary_;
};

TEST_F(MossGridReleaseArchiveTest, UnpacksTheTopFolderContentWithModesAndInsideLinks) {
    auto entries = releaseStart();
    entries.push_back(folder(inTop("lib/mossgrid")));
    entries.push_back(file(inTop("lib/mossgrid/libextension.so.1"), "ELF"));
    entries.push_back(symlink(inTop("lib/mossgrid/libextension.so"), "libextension.so.1"));
    entries.push_back(symlink(inTop("bin/version"), "../share/mossgrid/version"));
    // Hardlink targets are archive paths that include the top folder, as tar stores them.
    entries.push_back(hardlink(inTop("bin/mossgrid-again"), inTop("bin/mossgrid")));
    // Written without a folder entry and with "./" in front, as some tar writers do.
    entries.push_back(file("./" + inTop("share/doc/README"), "Lisez-moi\n"));
    writeTarball(tarball(), entries);

    const auto unpacked = unpackReleaseArchive(tarball(), destination());
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().description;
    EXPECT_EQ(readFile(destination() / "bin/mossgrid"), "#!/bin/sh\necho 1.2.0\n");
    EXPECT_TRUE((fs::status(destination() / "bin/mossgrid").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(readFile(destination() / "share/mossgrid/version"), "1.2.0\n");
    // The link target is kept as written, relative, and is not resolved to an absolute path.
    EXPECT_EQ(fs::read_symlink(destination() / "lib/mossgrid/libextension.so"), "libextension.so.1");
    EXPECT_EQ(readFile(destination() / "lib/mossgrid/libextension.so"), "ELF");
    EXPECT_EQ(readFile(destination() / "bin/version"), "1.2.0\n");
    // A count of 2 shows the hardlink became a real second name rather than a copy.
    EXPECT_EQ(fs::hard_link_count(destination() / "bin/mossgrid"), 2u);
    EXPECT_EQ(readFile(destination() / "share/doc/README"), "Lisez-moi\n");
    // The top folder is stripped rather than nested inside the destination.
    EXPECT_FALSE(fs::exists(destination() / top));
}

// A hostile case. Captureless lambdas convert to this function pointer, so the table can be a
// constant array.
struct HostileArchive {
    const char* name;
    // Entries appended to a well-formed start; `outside` is the absolute path of the folder
    // beside the destination.
    std::vector<Entry> (*entries)(const std::string& outside);
};

void PrintTo(const HostileArchive& row, std::ostream* out) { *out << row.name; }

// Each row appends to releaseStart, so the failure happens after good entries were written and
// must still be cleaned up. FileWrittenTwice repeats bin/mossgrid, FileReplacedByALink reuses the
// version file's path, and FolderReplacedByAFile reuses bin. HardlinkToAnotherTopFolder names
// outside/secret as an archive path outside top. HardlinkToAFileNotInTheArchive points at a member
// that was never written.
const HostileArchive hostileArchives[] = {
    {"AbsolutePath", [](const std::string& outside) { return std::vector{file(outside + "/evil", "x")}; }},
    {"DotDotInside", [](const std::string&) { return std::vector{file(inTop("../outside/evil"), "x")}; }},
    {"DotDotAtTheStart", [](const std::string&) { return std::vector{file("../outside/evil", "x")}; }},
    {"DotDotDeep", [](const std::string&) { return std::vector{file(inTop("bin/../../outside/evil"), "x")}; }},
    {"SymlinkOutThenFileThroughIt",
     [](const std::string&) {
         // After stripping, escape is destination/escape, so ".." is the temporary folder and
         // escape resolves to the outside folder.
         return std::vector{symlink(inTop("escape"), "../outside"), file(inTop("escape/evil"), "x")};
     }},
    {"SymlinkAbsoluteThenFileThroughIt",
     [](const std::string& outside) {
         // The link target is the absolute path of outside, given by the caller.
         return std::vector{symlink(inTop("escape"), outside), file(inTop("escape/evil"), "x")};
     }},
    {"SymlinkPointingOutAlone",
     [](const std::string&) { return std::vector{symlink(inTop("bin/up"), "../../outside/secret")}; }},
    // Each link stays inside on paper, but the second goes through the first: "d/l1/.." is the
    // destination's parent.
    {"SymlinkThroughAnotherSymlink",
     [](const std::string&) {
         // The later file entry writes through l2 into outside.
         return std::vector{folder(inTop("d")), symlink(inTop("d/l1"), ".."), symlink(inTop("l2"), "d/l1/../outside"),
                            file(inTop("l2/evil"), "x")};
     }},
    {"SymlinkThroughASymlinkWrittenLater",
     [](const std::string&) {
         // l2 is written while d/l1 does not exist yet. The archive must still be refused once l1
         // appears.
         return std::vector{folder(inTop("d")), symlink(inTop("l2"), "d/l1/../outside"), symlink(inTop("d/l1"), "..")};
     }},
    {"FileThroughAnInsideSymlink",
     [](const std::string&) {
         // The link stays inside, but writing through it would overwrite bin/mossgrid, so a path
         // through any link is refused.
         return std::vector{symlink(inTop("shortcut"), "bin"), file(inTop("shortcut/mossgrid"), "x")};
     }},
    {"HardlinkAbsolute",
     [](const std::string& outside) { return std::vector{hardlink(inTop("bin/secret"), outside + "/secret")}; }},
    {"HardlinkDotDot",
     [](const std::string&) { return std::vector{hardlink(inTop("bin/secret"), inTop("../outside/secret"))}; }},
    {"HardlinkToAnotherTopFolder",
     [](const std::string&) { return std::vector{hardlink(inTop("bin/secret"), "outside/secret")}; }},
    {"HardlinkToAFileNotInTheArchive",
     [](const std::string&) { return std::vector{hardlink(inTop("bin/again"), inTop("bin/missing"))}; }},
    {"HardlinkThroughASymlink",
     [](const std::string&) {
         // The hardlink target names outside/secret through the escape link, not through "..".
         return std::vector{symlink(inTop("escape"), "../outside"),
                            hardlink(inTop("bin/secret"), inTop("escape/secret"))};
     }},
    {"CharacterDevice",
     [](const std::string&) {
         // No helper exists for these kinds, so the Entry is built directly; device nodes are
         // refused.
         return std::vector{Entry{Entry::Kind::characterDevice, inTop("bin/null")}};
     }},
    {"Fifo",
     [](const std::string&) {
         return std::vector{Entry{Entry::Kind::fifo, inTop("bin/pipe")}};
     }},
    {"SecondTopFolder",
     [](const std::string&) {
         // A second top-level folder breaks the single-top rule even though it holds only an
         // ordinary file.
         return std::vector{folder("outside"), file("outside/evil", "x")};
     }},
    {"TopFolderReplacedByALink", [](const std::string&) { return std::vector{symlink(top, "outside")}; }},
    {"FileWrittenTwice", [](const std::string&) { return std::vector{file(inTop("bin/mossgrid"), "evil")}; }},
    {"FileReplacedByALink",
     [](const std::string&) { return std::vector{symlink(inTop("share/mossgrid/version"), "../../bin/mossgrid")}; }},
    {"FolderReplacedByAFile", [](const std::string&) { return std::vector{file(inTop("bin"), "x")}; }},
};

// Reuses the archive fixture's folders and checks, and adds a parameter per hostile row.
class MossGridHostileArchive : public MossGridReleaseArchiveTest,
                               public ::testing::WithParamInterface<HostileArchive> {};

TEST_P(MossGridHostileArchive, IsRefusedAndLeavesNothingBehind) {
    auto entries = releaseStart();
    // The absolute path lets the Absolute rows aim at the real outside folder.
    for (auto& entry : GetParam().entries(outside().string()))
        entries.push_back(std::move(entry));
    writeTarball(tarball(), entries);

    const auto unpacked = unpackReleaseArchive(tarball(), destination());
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error().domain, MossGridUpdaterErrorDomain);
    EXPECT_EQ(unpacked.error().code, static_cast<long>(Code::unsafeArchive)) << unpacked.error().description;
    expectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(Rows, MossGridHostileArchive, ::testing::ValuesIn(hostileArchives),
                         [](const auto& info) { return std::string(info.param.name); });

// Unpacking must not merge into an existing folder, so expectNothingLeftBehind cannot be used; the
// destination has to survive untouched.
TEST_F(MossGridReleaseArchiveTest, RefusesAnExistingDestinationAndLeavesItAlone) {
    writeTarball(tarball(), releaseStart());
    writeFile(destination() / "mine", "kept\n");
    const auto unpacked = unpackReleaseArchive(tarball(), destination());
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(readFile(destination() / "mine"), "kept\n");
    EXPECT_FALSE(fs::exists(destination() / "bin"));
}

TEST_F(MossGridReleaseArchiveTest, RefusesWhatIsNotAReleaseTarballAndRemovesThePartialFolder) {
    // Input that is not a tarball reports unpackingFailed rather than unsafeArchive.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"NotAnArchive", "ceci n’est pas une archive"},
        {"Empty", ""},
    };
    for (const auto& [name, contents] : rows) {
        SCOPED_TRACE(name);
        writeFile(tarball(), contents);
        const auto unpacked = unpackReleaseArchive(tarball(), destination());
        ASSERT_FALSE(unpacked.ok());
        EXPECT_EQ(unpacked.error().code, static_cast<long>(Code::unpackingFailed)) << unpacked.error().description;
        // The partial destination is removed even when the failure comes before any entry.
        EXPECT_FALSE(fs::exists(destination()));
    }
    // A tarball cut short fails half-way, after some files were written.
    writeTarball(tarball(), releaseStart());
    const auto whole = readFile(tarball());
    // Cutting the file in half ends the compressed stream mid-way. Only failure and cleanup are
    // checked, not the error code.
    writeFile(tarball(), whole.substr(0, whole.size() / 2));
    EXPECT_FALSE(unpackReleaseArchive(tarball(), destination()).ok());
    EXPECT_FALSE(fs::exists(destination()));
}

} // namespace
} // namespace mossgrid::test
