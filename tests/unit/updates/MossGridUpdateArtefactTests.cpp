/*
 * Tests the checks on a downloaded update, with real signatures from the minisign tool. The
 * fixture makes two throw-away key pairs in a temporary folder and signs files with them, and
 * skips each test when the tool is not installed. Parameterised rows start from a correctly signed
 * file and the artefact the feed would announce for it. A spoil function then alters the file, the
 * announcement or the signature, and verifyDownloadedArtefact must pass or fail with the row's
 * code. Further tests cover the trusted-comment rule, the version rule, the control version inside
 * Debian packages built with libarchive, and prepareRelease's steps, staging and stop handling.
 */
#include "updates/MossGridMinisign.h"
#include "updates/MossGridUpdateArtefact.h"

#include "MossGridUpdatesTestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace mossgrid::test {
namespace {

using Code = MossGridUpdaterErrorCode;

// Hex SHA-256 of the bytes, as the announcement carries it. The length is passed explicitly, so
// zero bytes inside `contents` are hashed too.
std::string sha256Hex(const std::string& contents) {
    char* digest =
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, contents.data(), static_cast<gssize>(contents.size()));
    // GLib allocates the digest, so it is copied into a std::string and then freed.
    std::string result(digest);
    g_free(digest);
    return result;
}

// Splits on '\n' without keeping the separators; a final newline adds no empty element. For
// example "a\n\nb\n" gives {"a", "", "b"}, and an empty string gives an empty vector.
std::vector<std::string> signatureLines(const std::string& signature) {
    std::vector<std::string> result;
    std::string::size_type start = 0;
    while (start < signature.size()) {
        const auto end = signature.find('\n', start);
        // With no newline left, find returns npos and substr takes the rest of the string.
        result.push_back(signature.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

// Inverse of signatureLines for text that ended in a newline: each line gets its '\n' back, the
// last one included.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string result;
    for (const auto& line : lines)
        result += line + "\n";
    return result;
}

// Decodes a base64 line, lets `change` edit the bytes, and encodes it again.
std::string editedBase64(const std::string& line, const std::function<void(std::string&)>& change) {
    // The decoded length comes back through `length`. The bytes are copied before the buffer is
    // freed, so `change` may grow or shrink them.
    gsize length = 0;
    guchar* decoded = g_base64_decode(line.c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    change(bytes);
    char* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string result(encoded);
    g_free(encoded);
    return result;
}

// A throw-away key pair made by the minisign tool.
struct SigningKey {
    // Both files live in the fixture's temporary folder, named after the key.
    std::filesystem::path publicFile;
    std::filesystem::path secretFile;
};

// The two signature forms minisign makes: prehashed by default, legacy with "-l".
enum class Form { prehashed, legacy };

// The release every row starts from, as the feed offers it and as its signature names it.
constexpr const char* offeredVersion = "2.0.0";
// The last part of this address is the file name that releaseComment names after "file:".
constexpr const char* releaseUrl = "https://mossgrid.test/desktop/linux/mossgrid-2.0.0-x86_64.tar.zst";
// Carries a "file:" token and a "version:" token, which must match the address's file name and
// offeredVersion.
constexpr const char* releaseComment = "timestamp:1765000000\tfile:mossgrid-2.0.0-x86_64.tar.zst version:2.0.0";

class MossGridUpdateArtefactTest : public ::testing::Test {
protected:
    void SetUp() override {
        char* tool = g_find_program_in_path("minisign");
        const bool found = tool != nullptr;
        g_free(tool);
        // A skip in SetUp ends the test before the keys are made, so no test body runs without
        // them.
        if (!found) GTEST_SKIP() << "the minisign tool is not installed: install the minisign package";
        // Fresh keys for each test; otherKey_ signs the rows that must fail on key or signature.
        key_ = makeKey("release");
        otherKey_ = makeKey("other");
    }

    SigningKey makeKey(const std::string& name) {
        SigningKey key{folder_.path() / (name + ".pub"), folder_.path() / (name + ".key")};
        std::string errors;
        // "-G" generates a pair and "-W" leaves the secret key without a password, so signing
        // later needs no prompt.
        EXPECT_TRUE(runProgram({"minisign", "-G", "-W", "-p", key.publicFile, "-s", key.secretFile}, &errors))
            << errors;
        return key;
    }

    std::string sign(const std::filesystem::path& file, const SigningKey& key, Form form,
                     const std::string& trustedComment = releaseComment) {
        // Every call writes to this same path, so the text is read back at once, before a later
        // sign overwrites it.
        const auto signature = folder_.path() / "signature.minisig";
        std::vector<std::string> arguments{"minisign", "-S", "-s",      key.secretFile, "-m",
                                           file,       "-x", signature, "-t",           trustedComment};
        // "-l" makes the legacy signature, which signs the file's bytes rather than its hash.
        if (form == Form::legacy) arguments.push_back("-l");
        std::string errors;
        EXPECT_TRUE(runProgram(arguments, &errors)) << errors;
        return readFile(signature);
    }

    MossGridMinisignPublicKey publicKey(const SigningKey& key) {
        const auto parsed = parseMinisignPublicKey(readFile(key.publicFile));
        EXPECT_TRUE(parsed.ok()) << parsed.error().description;
        // A failed parse still returns an empty key, so the test goes on and fails at the
        // verification.
        return parsed.ok() ? parsed.value() : MossGridMinisignPublicKey{};
    }

    TemporaryFolder folder_;
    SigningKey key_;
    SigningKey otherKey_;
};

// What a row starts from: a file, the artefact the feed would announce for it, and the key.
struct Scenario {
    // Local path of the download; its name need not match the address.
    std::filesystem::path file;
    // Announcement: address, size, lower-case SHA-256 hex and the signature text.
    MossGridReleaseArtefact artefact;
    MossGridMinisignPublicKey key;
};

struct ArtefactRow {
    const char* name;
    Form form;
    // What the release was signed as.
    const char* trustedComment;
    // Spoils the scenario; `resign` signs a file with the other key.
    std::function<void(Scenario&, const std::function<std::string(const std::filesystem::path&)>& resign)> spoil;
    // Absent means the artefact must verify.
    std::optional<Code> failure;
};

// Rewrites the file and announces its true size and hash, so only the signature can reject it.
void replaceFile(Scenario& scenario, const std::string& contents) {
    writeFile(scenario.file, contents);
    scenario.artefact.size = contents.size();
    scenario.artefact.sha256 = sha256Hex(contents);
}

// Re-encodes one signature line. Index 1 is the signature, 2 the trusted comment and 3 the global
// signature, as the rows below use them.
void editSignatureLine(Scenario& scenario, std::size_t index, const std::function<void(std::string&)>& change) {
    auto lines = signatureLines(scenario.artefact.minisign);
    lines.at(index) = editedBase64(lines.at(index), change);
    scenario.artefact.minisign = joinedLines(lines);
}

// The loop stops at 200 KiB or just over. The first line is "ligne 0\n", 8 bytes.
const std::string fileContents = [] {
    std::string contents;
    // More than one read chunk, so that the hashes are made in pieces.
    for (int line = 0; contents.size() < 200 * 1024; ++line)
        contents += "ligne " + std::to_string(line) + "\n";
    return contents;
}();

// Generic lambda, so it fits the spoil function type of any row.
const auto noChange = [](Scenario&, const auto&) {};

const ArtefactRow artefactRows[] = {
    {"GoodPrehashed", Form::prehashed, releaseComment, noChange, std::nullopt},
    {"GoodLegacy", Form::legacy, releaseComment, noChange, std::nullopt},
    {"GoodWithUpperCaseHash", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) {
         // g_ascii_toupper changes only ASCII letters, so the hex digits a-f become A-F.
         for (auto& c : s.artefact.sha256)
             c = static_cast<char>(g_ascii_toupper(c));
     },
     std::nullopt},
    {"WrongSizeAnnounced", Form::prehashed, releaseComment, [](Scenario& s, const auto&) { s.artefact.size += 1; },
     Code::sizeMismatch},
    {"FileCutShort", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) { writeFile(s.file, fileContents.substr(0, fileContents.size() - 1)); },
     Code::sizeMismatch},
    {"WrongHashAnnounced", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) { s.artefact.sha256[10] = s.artefact.sha256[10] == '0' ? '1' : '0'; },
     Code::hashMismatch},
    {"FlippedByteSameSize", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) {
         // Same size, announcement untouched: the size check passes and the hash check catches the
         // change.
         auto changed = fileContents;
         changed[100000] ^= 0x01;
         writeFile(s.file, changed);
     },
     Code::hashMismatch},
    // The feed announces the tampered file's size and hash; only the signature can tell.
    {"FlippedByteAnnouncedPrehashed", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) {
         auto changed = fileContents;
         changed[150000] ^= 0x01;
         replaceFile(s, changed);
     },
     Code::signatureMismatch},
    {"FlippedByteAnnouncedLegacy", Form::legacy, releaseComment,
     [](Scenario& s, const auto&) {
         auto changed = fileContents;
         // Changes one byte early in the file. The legacy form signs the bytes themselves.
         changed[5] ^= 0x20;
         replaceFile(s, changed);
     },
     Code::signatureMismatch},
    {"SignedByAnotherKey", Form::prehashed, releaseComment,
     [](Scenario& s, const auto& resign) { s.artefact.minisign = resign(s.file); }, Code::signatureMismatch},
    // Another key's signature that claims the release key's id fails on the signature itself.
    {"SignedByAnotherKeyClaimingOurKeyId", Form::prehashed, releaseComment,
     [](Scenario& s, const auto& resign) {
         const auto ours = signatureLines(s.artefact.minisign).at(1);
         s.artefact.minisign = resign(s.file);
         gsize length = 0;
         guchar* decoded = g_base64_decode(ours.c_str(), &length);
         // In a minisign signature, two algorithm bytes come before the eight-byte key id, so
         // offset 2, length 8 is the id.
         const std::string ourId(reinterpret_cast<const char*>(decoded) + 2, 8);
         g_free(decoded);
         // With the id copied over, the key-id check passes, and the signature check itself has to
         // fail.
         editSignatureLine(s, 1, [&](std::string& bytes) { bytes.replace(2, 8, ourId); });
     },
     Code::signatureMismatch},
    {"FlippedSignatureBit", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) { editSignatureLine(s, 1, [](std::string& bytes) { bytes[40] ^= 0x04; }); },
     Code::signatureMismatch},
    {"LegacyPassedOffAsPrehashed", Form::legacy, releaseComment,
     [](Scenario& s, const auto&) { editSignatureLine(s, 1, [](std::string& bytes) { bytes[1] = 'D'; }); },
     Code::signatureMismatch},
    {"TamperedTrustedComment", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) {
         auto lines = signatureLines(s.artefact.minisign);
         // The global signature covers the trusted comment, so changing the comment breaks it.
         lines.at(2) += " version:9.9.9";
         s.artefact.minisign = joinedLines(lines);
     },
     Code::signatureMismatch},
    {"FlippedGlobalSignatureBit", Form::legacy, releaseComment,
     [](Scenario& s, const auto&) { editSignatureLine(s, 3, [](std::string& bytes) { bytes[0] ^= 0x80; }); },
     Code::signatureMismatch},
    {"UnknownAlgorithm", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) { editSignatureLine(s, 1, [](std::string& bytes) { bytes[0] = 'X'; }); },
     Code::invalidSignature},
    {"TrustedCommentMissing", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) {
         auto lines = signatureLines(s.artefact.minisign);
         // Dropping the trusted comment moves the global signature up to its place.
         lines.erase(lines.begin() + 2);
         s.artefact.minisign = joinedLines(lines);
     },
     Code::invalidSignature},
    {"SignatureNotBase64", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) {
         auto lines = signatureLines(s.artefact.minisign);
         // '*' is not in the base64 alphabet, so the line cannot be decoded.
         lines.at(1)[5] = '*';
         s.artefact.minisign = joinedLines(lines);
     },
     Code::invalidSignature},
    {"SignatureShortened", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) { editSignatureLine(s, 1, [](std::string& bytes) { bytes.pop_back(); }); },
     Code::invalidSignature},
    {"FileMissing", Form::prehashed, releaseComment, [](Scenario& s, const auto&) { std::filesystem::remove(s.file); },
     Code::unreadableFile},
    // The checks read what stands at the name itself, never what a link put there points to.
    {"FileReplacedByALink", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) {
         // The file is moved aside and a symbolic link takes its name, pointing at intact
         // contents.
         const auto real = s.file.parent_path() / "real.tar.zst";
         std::filesystem::rename(s.file, real);
         std::filesystem::create_symlink(real, s.file);
     },
     Code::unreadableFile},
    // Signed, untouched, and of another release: only the comment tells.
    {"SignedAsAnOlderVersion", Form::prehashed,
     "timestamp:1765000000\tfile:mossgrid-2.0.0-x86_64.tar.zst version:1.0.0", noChange, Code::releaseMismatch},
    {"SignedAsAnotherFile", Form::prehashed, "file:mossgrid_2.0.0_amd64.deb version:2.0.0", noChange,
     Code::releaseMismatch},
    {"SignedWithMinisignsDefaultComment", Form::legacy, "timestamp:1765000000\tfile:mossgrid-2.0.0-x86_64.tar.zst",
     noChange, Code::releaseMismatch},
    {"SignedForTwoVersions", Form::prehashed, "file:mossgrid-2.0.0-x86_64.tar.zst version:1.0.0 version:2.0.0",
     noChange, Code::releaseMismatch},
    {"OfferedUnderAnotherName", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) { s.artefact.url = "https://mossgrid.test/desktop/linux/mossgrid-latest.tar.zst"; },
     Code::releaseMismatch},
    {"FileIsAFolder", Form::prehashed, releaseComment,
     [](Scenario& s, const auto&) {
         // A folder in place of the file is unreadable too.
         std::filesystem::remove(s.file);
         std::filesystem::create_directory(s.file);
     },
     Code::unreadableFile},
};

// Joins the key fixture with the row parameter.
class MossGridArtefactRows : public MossGridUpdateArtefactTest, public ::testing::WithParamInterface<ArtefactRow> {};

TEST_P(MossGridArtefactRows, InstallsOnlyWhatMatchesSizeHashSignatureAndTheOffer) {
    const auto& row = GetParam();
    // Local name "mossgrid.tar.zst" differs from the address's file name, so the name check must
    // read the address.
    Scenario scenario{folder_.path() / "mossgrid.tar.zst", {}, publicKey(key_)};
    writeFile(scenario.file, fileContents);
    // Signed with the row's form and trusted comment, before the row spoils anything.
    scenario.artefact = {releaseUrl, fileContents.size(), sha256Hex(fileContents),
                         sign(scenario.file, key_, row.form, row.trustedComment)};
    // `resign` signs with the other key in the row's form under the default releaseComment.
    row.spoil(scenario, [&](const std::filesystem::path& file) { return sign(file, otherKey_, row.form); });

    const auto verified = verifyDownloadedArtefact(scenario.file, scenario.artefact, offeredVersion, scenario.key);
    if (!row.failure) {
        EXPECT_TRUE(verified.ok()) << verified.error().description;
        return;
    }
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().domain, MossGridUpdaterErrorDomain);
    EXPECT_EQ(verified.error().code, static_cast<long>(*row.failure)) << verified.error().description;
    EXPECT_FALSE(verified.error().description.empty());
}

// Test names come from row.name, so each must be a valid test name (letters, digits, underscores).
INSTANTIATE_TEST_SUITE_P(Rows, MossGridArtefactRows, ::testing::ValuesIn(artefactRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MossGridUpdateArtefactTest, ReadsThePublicKeyAsAFileOrItsKeyLine) {
    const auto file = readFile(key_.publicFile);
    // A key file's second line is the base64 key line; the first is its untrusted comment.
    const auto keyLine = signatureLines(file).at(1);
    const auto fromFile = parseMinisignPublicKey(file);
    const auto fromLine = parseMinisignPublicKey(keyLine);
    ASSERT_TRUE(fromFile.ok()) << fromFile.error().description;
    ASSERT_TRUE(fromLine.ok()) << fromLine.error().description;
    EXPECT_EQ(fromFile.value().key, fromLine.value().key);
    EXPECT_EQ(fromFile.value().keyId, fromLine.value().keyId);
    // The two generated keys must differ, or the other-key rows would prove nothing.
    EXPECT_NE(fromFile.value().key, publicKey(otherKey_).key);

    // Changes the algorithm bytes of the key.
    const auto wrongAlgorithm = editedBase64(keyLine, [](std::string& bytes) { bytes[1] = 'D'; });
    const auto tooShort = editedBase64(keyLine, [](std::string& bytes) { bytes.pop_back(); });
    // Each is rejected: empty text, a bare "RW", two key lines, one trailing character, a wrong
    // algorithm, a truncated key, or a comment with no key line.
    for (const std::string& bad : {std::string(), std::string("RW"), keyLine + "\n" + keyLine, keyLine + "A",
                                   wrongAlgorithm, tooShort, std::string("untrusted comment: only a comment")}) {
        SCOPED_TRACE(bad);
        const auto parsed = parseMinisignPublicKey(bad);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, static_cast<long>(Code::invalidPublicKey));
    }
}

TEST(MossGridSignedReleaseTest, TheTrustedCommentMustNameTheOfferedFileAndVersion) {
    // Only the address matters here; size, hash and signature are left empty.
    const MossGridReleaseArtefact offered{releaseUrl, 1, "", ""};
    struct Row {
        const char* comment;
        bool accepted;
    };
    // Tokens split on spaces or tabs, in any order, and other tokens such as "hashed" are ignored.
    // The name and version must match exactly, case included, and each token must appear once with
    // a non-empty value.
    const Row rows[] = {
        {"file:mossgrid-2.0.0-x86_64.tar.zst version:2.0.0", true},
        {"version:2.0.0 file:mossgrid-2.0.0-x86_64.tar.zst", true},
        {"timestamp:1765000000\tfile:mossgrid-2.0.0-x86_64.tar.zst\tversion:2.0.0\thashed", true},
        {"  file:mossgrid-2.0.0-x86_64.tar.zst   version:2.0.0  ", true},
        {"file:mossgrid-2.0.0-x86_64.tar.zst version:1.0.0", false},
        {"file:mossgrid-2.0.0-x86_64.tar.zst version:2.0", false},
        {"file:mossgrid-2.0.0-x86_64.tar.zst version:2.0.0-1", false},
        {"file:mossgrid-1.0.0-x86_64.tar.zst version:2.0.0", false},
        {"file:mossgrid_2.0.0_amd64.deb version:2.0.0", false},
        {"file:MOSSGRID-2.0.0-X86_64.TAR.ZST version:2.0.0", false},
        {"file:mossgrid-2.0.0-x86_64.tar.zst", false},
        {"version:2.0.0", false},
        {"file: version:2.0.0", false},
        {"file:mossgrid-2.0.0-x86_64.tar.zst version:", false},
        {"file:mossgrid-2.0.0-x86_64.tar.zst version:2.0.0 version:1.0.0", false},
        {"file:mossgrid-2.0.0-x86_64.tar.zst file:other version:2.0.0", false},
        {"fichier:mossgrid-2.0.0-x86_64.tar.zst version:2.0.0", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comment);
        // Every rejection uses releaseMismatch.
        const auto checked = checkSignedRelease(row.comment, offered, offeredVersion);
        EXPECT_EQ(checked.ok(), row.accepted);
        if (!checked.ok()) {
            EXPECT_EQ(checked.error().code, static_cast<long>(Code::releaseMismatch));
            EXPECT_FALSE(checked.error().description.empty());
        }
    }
    // The name is the address's last part, as the address decodes it.
    EXPECT_EQ(artefactFileName({"https://mossgrid.test/a/mossgrid%2D2.0.0-x86_64.tar.zst?x=1", 1, "", ""}),
              "mossgrid-2.0.0-x86_64.tar.zst");
}

TEST(MossGridSignedReleaseTest, TheReleaseFoundMustBeTheOfferedOneAndNewerThanThisOne) {
    struct Row {
        const char* found;
        const char* offered;
        const char* running;
        bool accepted;
    };
    // The version found must equal the offered one exactly and be newer than the running one.
    // "1.10.0" over "1.9.0" shows that the parts compare as numbers, not as text.
    const Row rows[] = {
        {"2.0.0", "2.0.0", "1.9.9", true},
        {"1.10.0", "1.10.0", "1.9.0", true},
        {"1.0.0", "2.0.0", "1.9.9", false},
        {"2.0.1", "2.0.0", "1.9.9", false},
        {"2.0", "2.0.0", "1.9.9", false},
        {"2.0.0\r", "2.0.0", "1.9.9", false},
        {"", "2.0.0", "1.9.9", false},
        // However the offer came through, nothing older or equal replaces the running version.
        {"1.0.0", "1.0.0", "2.0.0", false},
        {"2.0.0", "2.0.0", "2.0.0", false},
        {"deux", "deux", "1.0.0", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.found) + " / " + row.offered + " / " + row.running);
        const auto checked = checkReleaseVersion(row.found, row.offered, row.running);
        EXPECT_EQ(checked.ok(), row.accepted);
        if (!checked.ok()) {
            EXPECT_EQ(checked.error().code, static_cast<long>(Code::versionMismatch));
        }
    }
}

enum class Compression { none, gzip, xz, zstd };

// A Debian package as dpkg-deb lays it out: an ar archive with "debian-binary", the control
// tarball and the data tarball.
std::string controlTarball(const std::string& control, Compression compression, const char* name = "./control") {
    // Builds an in-memory ustar tarball with one regular file, compressed as asked.
    archive* writer = archive_write_new();
    archive_write_set_format_ustar(writer);
    switch (compression) {
    case Compression::none:
        break;
    case Compression::gzip:
        archive_write_add_filter_gzip(writer);
        break;
    case Compression::xz:
        archive_write_add_filter_xz(writer);
        break;
    case Compression::zstd:
        archive_write_add_filter_zstd(writer);
        break;
    }
    // A fixed 1 MiB buffer, enough for these small tarballs; `used` reports how much was written.
    std::string buffer(1024 * 1024, '\0');
    size_t used = 0;
    EXPECT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(control.size()));
    EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK);
    archive_write_data(writer, control.data(), control.size());
    archive_entry_free(entry);
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
    // Trims the buffer to the archive's real length.
    buffer.resize(used);
    return buffer;
}

// Writes an ar (SVR4) archive with the members in the given order.
void writeDebianPackage(const std::filesystem::path& path,
                        const std::vector<std::pair<std::string, std::string>>& members) {
    archive* writer = archive_write_new();
    // ASSERT in a void function returns early on failure.
    ASSERT_EQ(archive_write_set_format_ar_svr4(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, contents] : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        archive_write_data(writer, contents.data(), contents.size());
        archive_entry_free(entry);
    }
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

std::vector<std::pair<std::string, std::string>> packageMembers(const std::string& control, Compression compression,
                                                                const std::string& suffix) {
    // The data tarball is just an empty "./usr" entry; only the control tarball's contents are
    // read.
    return {{"debian-binary", "2.0\n"},
            {"control.tar" + suffix, controlTarball(control, compression)},
            {"data.tar.xz", controlTarball("", Compression::xz, "./usr")}};
}

// The "Version: 9.9.9" sits on a continuation line, which starts with a space, so the expected
// version is 2.0.0.
const std::string packageControl = "Package: mossgrid\nVersion: 2.0.0\nArchitecture: amd64\nDescription: MossGrid\n "
                                   "Version: 9.9.9 in a continuation line\n";

TEST(MossGridDebianPackageTest, ReadsTheControlVersionOfEveryCompression) {
    TemporaryFolder folder;
    const auto package = folder.path() / "mossgrid_2.0.0_amd64.deb";
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> members;
        std::optional<std::string> version;
    };
    const std::vector<Row> rows = {
        {"gzip", packageMembers(packageControl, Compression::gzip, ".gz"), "2.0.0"},
        {"xz", packageMembers(packageControl, Compression::xz, ".xz"), "2.0.0"},
        {"zstd", packageMembers(packageControl, Compression::zstd, ".zst"), "2.0.0"},
        {"uncompressed", packageMembers(packageControl, Compression::none, ""), "2.0.0"},
        {"field name in lower case, spaces around the value",
         packageMembers("Package: mossgrid\nversion:   1.2.3 \n", Compression::gzip, ".gz"), "1.2.3"},
        {"no Version field", packageMembers("Package: mossgrid\nVersions: 2.0.0\n", Compression::gzip, ".gz"),
         std::nullopt},
        {"no control file", {{"debian-binary", "2.0\n"}, {"data.tar.xz", "x"}}, std::nullopt},
        {"control tarball without control",
         {{"debian-binary", "2.0\n"},
          {"control.tar.gz", controlTarball(packageControl, Compression::gzip, "./md5sums")}},
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row overwrites the same package file.
        writeDebianPackage(package, row.members);
        const auto version = debianPackageVersion(package);
        if (row.version) {
            ASSERT_TRUE(version.ok()) << version.error().description;
            EXPECT_EQ(version.value(), *row.version);
        } else {
            ASSERT_FALSE(version.ok());
            EXPECT_EQ(version.error().code, static_cast<long>(Code::versionMismatch));
        }
    }
    // Plain text is not an ar archive; only the failure is checked, not its code.
    writeFile(package, "ceci n’est pas un paquet");
    EXPECT_FALSE(debianPackageVersion(package).ok());
}

// A release made the way the packages are, signed as the given file and version.
struct PreparedRow {
    const char* name;
    // Portable releases come as a tarball, system packages as a Debian package.
    MossGridInstallKind kind;
    // The version the artefact carries inside, and the one its signature names.
    const char* inside;
    const char* signedAs;
    std::optional<Code> failure;
};

class MossGridReleasePreparationRows : public MossGridUpdateArtefactTest,
                                       public ::testing::WithParamInterface<PreparedRow> {};

TEST_P(MossGridReleasePreparationRows, StagesOnlyTheOfferedVersion) {
    const auto& row = GetParam();
    const bool portable = row.kind == MossGridInstallKind::portable;
    const std::string fileName = portable ? "mossgrid-2.0.0-x86_64.tar.zst" : "mossgrid_2.0.0_amd64.deb";
    const auto download = folder_.path() / "download";
    // The tarball's top folder carries the inside version, as a real release's would.
    const std::string top = std::string("mossgrid-") + row.inside + "-x86_64";
    if (portable)
        writeTarball(download, {folder(top), folder(top + "/share/mossgrid"),
                                file(top + "/share/mossgrid/version", std::string(row.inside) + "\n")});
    else
        writeDebianPackage(download, packageMembers(std::string("Package: mossgrid\nVersion: ") + row.inside + "\n",
                                                    Compression::xz, ".xz"));
    const auto bytes = readFile(download);
    // The running version 1.5.0 is older than the offer, so only the rows themselves make
    // preparation fail.
    MossGridReleasePreparation preparation{
        .download = download,
        .artefact = {"https://mossgrid.test/desktop/linux/" + fileName, bytes.size(), sha256Hex(bytes),
                     sign(download, key_, Form::prehashed,
                          "file:" + fileName + " version:" + std::string(row.signedAs))},
        .offeredVersion = offeredVersion,
        .runningVersion = "1.5.0",
        .key = publicKey(key_),
        .kind = row.kind,
        .staging = folder_.path() / "mossgrid.update",
    };
    std::vector<MossGridReleasePreparationStep> steps;
    const auto prepared =
        prepareRelease(preparation, {}, [&](MossGridReleasePreparationStep step) { steps.push_back(step); });
    if (!row.failure) {
        ASSERT_TRUE(prepared.ok()) << prepared.error().description;
        if (portable) {
            // The tarball's top folder is removed when staging: its contents sit directly under
            // `staging`.
            EXPECT_EQ(readFile(preparation.staging / "share/mossgrid/version"), "2.0.0\n");
        }
    } else {
        ASSERT_FALSE(prepared.ok());
        EXPECT_EQ(prepared.error().code, static_cast<long>(*row.failure)) << prepared.error().description;
    }
    // A system package is never staged, and a failed preparation leaves no staging folder.
    if (!portable || row.failure) {
        EXPECT_FALSE(std::filesystem::exists(preparation.staging));
    }
    std::vector expectedSteps{MossGridReleasePreparationStep::verifying};
    // Unpacking is reported only for portable releases that pass the signed-release check. A
    // portable version mismatch is found after unpacking, in the staged copy.
    if (portable && row.failure != Code::releaseMismatch)
        expectedSteps.push_back(MossGridReleasePreparationStep::unpacking);
    EXPECT_EQ(steps, expectedSteps);
}

// `inside` is the version inside the artefact and `signedAs` the one in its signature. The offer
// is always 2.0.0.
const PreparedRow preparedRows[] = {
    {"PortableOfTheOfferedVersion", MossGridInstallKind::portable, "2.0.0", "2.0.0", std::nullopt},
    // A genuine older release, offered as a newer one.
    {"PortableOlderReleaseUnderANewerOffer", MossGridInstallKind::portable, "1.0.0", "1.0.0", Code::releaseMismatch},
    // Signed as the offer, yet the copy inside is older: the staged copy is refused after all.
    {"PortableSignedAsOfferedButOlderInside", MossGridInstallKind::portable, "1.0.0", "2.0.0", Code::versionMismatch},
    {"PackageOfTheOfferedVersion", MossGridInstallKind::systemPackage, "2.0.0", "2.0.0", std::nullopt},
    {"PackageOlderReleaseUnderANewerOffer", MossGridInstallKind::systemPackage, "1.0.0", "1.0.0",
     Code::releaseMismatch},
    {"PackageSignedAsOfferedButAnotherVersionInside", MossGridInstallKind::systemPackage, "2.0.0-1", "2.0.0",
     Code::versionMismatch},
};

INSTANTIATE_TEST_SUITE_P(Rows, MossGridReleasePreparationRows, ::testing::ValuesIn(preparedRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MossGridUpdateArtefactTest, AStopRequestEndsThePreparationAndLeavesNothingStaged) {
    const auto download = folder_.path() / "download";
    std::vector<Entry> entries{folder("mossgrid-2.0.0-x86_64"), folder("mossgrid-2.0.0-x86_64/share/mossgrid"),
                               file("mossgrid-2.0.0-x86_64/share/mossgrid/version", "2.0.0\n")};
    // Fifty copies of the 200 KiB contents make an archive of about 10 MiB.
    for (int index = 0; index < 50; ++index)
        entries.push_back(file("mossgrid-2.0.0-x86_64/lib" + std::to_string(index), fileContents));
    writeTarball(download, entries);
    const auto bytes = readFile(download);
    const MossGridReleasePreparation preparation{
        .download = download,
        .artefact = {releaseUrl, bytes.size(), sha256Hex(bytes), sign(download, key_, Form::prehashed)},
        .offeredVersion = offeredVersion,
        .runningVersion = "1.5.0",
        .key = publicKey(key_),
        .kind = MossGridInstallKind::portable,
        .staging = folder_.path() / "mossgrid.update",
    };
    // A stop requested at either step ends the preparation with `stopped`.
    for (const auto stopAt : {MossGridReleasePreparationStep::verifying, MossGridReleasePreparationStep::unpacking}) {
        SCOPED_TRACE(static_cast<int>(stopAt));
        std::stop_source stop;
        // The stop is requested from inside the step callback, so prepareRelease must check the
        // token after reporting a step.
        const auto prepared = prepareRelease(preparation, stop.get_token(), [&](MossGridReleasePreparationStep step) {
            if (step == stopAt) stop.request_stop();
        });
        ASSERT_FALSE(prepared.ok());
        EXPECT_EQ(prepared.error().code, static_cast<long>(Code::stopped)) << prepared.error().description;
        // The staging folder is gone, while the download itself is kept.
        EXPECT_FALSE(std::filesystem::exists(preparation.staging));
        EXPECT_TRUE(std::filesystem::exists(download));
    }
}

} // namespace
} // namespace mossgrid::test
