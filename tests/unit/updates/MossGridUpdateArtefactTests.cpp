#include "updates/MossGridMinisign.h"
#include "updates/MossGridUpdateArtefact.h"

#include "MossGridUpdatesTestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace mossgrid::test {
namespace {

using Code = MossGridUpdaterErrorCode;

std::string sha256Hex(const std::string& contents) {
    char* digest =
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, contents.data(), static_cast<gssize>(contents.size()));
    std::string result(digest);
    g_free(digest);
    return result;
}

std::vector<std::string> signatureLines(const std::string& signature) {
    std::vector<std::string> result;
    std::string::size_type start = 0;
    while (start < signature.size()) {
        const auto end = signature.find('\n', start);
        result.push_back(signature.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string result;
    for (const auto& line : lines)
        result += line + "\n";
    return result;
}

// Decodes a base64 line, lets `change` edit the bytes, and encodes it again.
std::string editedBase64(const std::string& line, const std::function<void(std::string&)>& change) {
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
    std::filesystem::path publicFile;
    std::filesystem::path secretFile;
};

enum class Form { prehashed, legacy };

class MossGridUpdateArtefactTest : public ::testing::Test {
protected:
    void SetUp() override {
        char* tool = g_find_program_in_path("minisign");
        const bool found = tool != nullptr;
        g_free(tool);
        if (!found) GTEST_SKIP() << "the minisign tool is not installed: install the minisign package";
        key_ = makeKey("release");
        otherKey_ = makeKey("other");
    }

    SigningKey makeKey(const std::string& name) {
        SigningKey key{folder_.path() / (name + ".pub"), folder_.path() / (name + ".key")};
        std::string errors;
        EXPECT_TRUE(runProgram({"minisign", "-G", "-W", "-p", key.publicFile, "-s", key.secretFile}, &errors))
            << errors;
        return key;
    }

    std::string sign(const std::filesystem::path& file, const SigningKey& key, Form form,
                     const std::string& trustedComment = "timestamp:1765000000\tfile:mossgrid.tar.zst") {
        const auto signature = folder_.path() / "signature.minisig";
        std::vector<std::string> arguments{"minisign", "-S", "-s",      key.secretFile, "-m",
                                           file,       "-x", signature, "-t",           trustedComment};
        if (form == Form::legacy) arguments.push_back("-l");
        std::string errors;
        EXPECT_TRUE(runProgram(arguments, &errors)) << errors;
        return readFile(signature);
    }

    MossGridMinisignPublicKey publicKey(const SigningKey& key) {
        const auto parsed = parseMinisignPublicKey(readFile(key.publicFile));
        EXPECT_TRUE(parsed.ok()) << parsed.error().description;
        return parsed.ok() ? parsed.value() : MossGridMinisignPublicKey{};
    }

    TemporaryFolder folder_;
    SigningKey key_;
    SigningKey otherKey_;
};

// What a row starts from: a file, the artefact the feed would announce for it, and the key.
struct Scenario {
    std::filesystem::path file;
    MossGridReleaseArtefact artefact;
    MossGridMinisignPublicKey key;
};

struct ArtefactRow {
    const char* name;
    Form form;
    // Spoils the scenario; `resign` signs a file with the other key.
    std::function<void(Scenario&, const std::function<std::string(const std::filesystem::path&)>& resign)> spoil;
    std::optional<Code> failure;
};

void replaceFile(Scenario& scenario, const std::string& contents) {
    writeFile(scenario.file, contents);
    scenario.artefact.size = contents.size();
    scenario.artefact.sha256 = sha256Hex(contents);
}

void editSignatureLine(Scenario& scenario, std::size_t index, const std::function<void(std::string&)>& change) {
    auto lines = signatureLines(scenario.artefact.minisign);
    lines.at(index) = editedBase64(lines.at(index), change);
    scenario.artefact.minisign = joinedLines(lines);
}

const std::string fileContents = [] {
    std::string contents;
    // More than one read chunk, so that the hashes are made in pieces.
    for (int line = 0; contents.size() < 200 * 1024; ++line)
        contents += "ligne " + std::to_string(line) + "\n";
    return contents;
}();

const auto noChange = [](Scenario&, const auto&) {};

const ArtefactRow artefactRows[] = {
    {"GoodPrehashed", Form::prehashed, noChange, std::nullopt},
    {"GoodLegacy", Form::legacy, noChange, std::nullopt},
    {"GoodWithUpperCaseHash", Form::prehashed,
     [](Scenario& s, const auto&) {
         for (auto& c : s.artefact.sha256)
             c = static_cast<char>(g_ascii_toupper(c));
     },
     std::nullopt},
    {"WrongSizeAnnounced", Form::prehashed, [](Scenario& s, const auto&) { s.artefact.size += 1; }, Code::sizeMismatch},
    {"FileCutShort", Form::prehashed,
     [](Scenario& s, const auto&) { writeFile(s.file, fileContents.substr(0, fileContents.size() - 1)); },
     Code::sizeMismatch},
    {"WrongHashAnnounced", Form::prehashed,
     [](Scenario& s, const auto&) { s.artefact.sha256[10] = s.artefact.sha256[10] == '0' ? '1' : '0'; },
     Code::hashMismatch},
    {"FlippedByteSameSize", Form::prehashed,
     [](Scenario& s, const auto&) {
         auto changed = fileContents;
         changed[100000] ^= 0x01;
         writeFile(s.file, changed);
     },
     Code::hashMismatch},
    // The feed announces the tampered file's size and hash; only the signature can tell.
    {"FlippedByteAnnouncedPrehashed", Form::prehashed,
     [](Scenario& s, const auto&) {
         auto changed = fileContents;
         changed[150000] ^= 0x01;
         replaceFile(s, changed);
     },
     Code::signatureMismatch},
    {"FlippedByteAnnouncedLegacy", Form::legacy,
     [](Scenario& s, const auto&) {
         auto changed = fileContents;
         changed[5] ^= 0x20;
         replaceFile(s, changed);
     },
     Code::signatureMismatch},
    {"SignedByAnotherKey", Form::prehashed,
     [](Scenario& s, const auto& resign) { s.artefact.minisign = resign(s.file); }, Code::signatureMismatch},
    // Another key's signature that claims the release key's id fails on the signature itself.
    {"SignedByAnotherKeyClaimingOurKeyId", Form::prehashed,
     [](Scenario& s, const auto& resign) {
         const auto ours = signatureLines(s.artefact.minisign).at(1);
         s.artefact.minisign = resign(s.file);
         gsize length = 0;
         guchar* decoded = g_base64_decode(ours.c_str(), &length);
         const std::string ourId(reinterpret_cast<const char*>(decoded) + 2, 8);
         g_free(decoded);
         editSignatureLine(s, 1, [&](std::string& bytes) { bytes.replace(2, 8, ourId); });
     },
     Code::signatureMismatch},
    {"FlippedSignatureBit", Form::prehashed,
     [](Scenario& s, const auto&) { editSignatureLine(s, 1, [](std::string& bytes) { bytes[40] ^= 0x04; }); },
     Code::signatureMismatch},
    {"LegacyPassedOffAsPrehashed", Form::legacy,
     [](Scenario& s, const auto&) { editSignatureLine(s, 1, [](std::string& bytes) { bytes[1] = 'D'; }); },
     Code::signatureMismatch},
    {"TamperedTrustedComment", Form::prehashed,
     [](Scenario& s, const auto&) {
         auto lines = signatureLines(s.artefact.minisign);
         lines.at(2) += " version:9.9.9";
         s.artefact.minisign = joinedLines(lines);
     },
     Code::signatureMismatch},
    {"FlippedGlobalSignatureBit", Form::legacy,
     [](Scenario& s, const auto&) { editSignatureLine(s, 3, [](std::string& bytes) { bytes[0] ^= 0x80; }); },
     Code::signatureMismatch},
    {"UnknownAlgorithm", Form::prehashed,
     [](Scenario& s, const auto&) { editSignatureLine(s, 1, [](std::string& bytes) { bytes[0] = 'X'; }); },
     Code::invalidSignature},
    {"TrustedCommentMissing", Form::prehashed,
     [](Scenario& s, const auto&) {
         auto lines = signatureLines(s.artefact.minisign);
         lines.erase(lines.begin() + 2);
         s.artefact.minisign = joinedLines(lines);
     },
     Code::invalidSignature},
    {"SignatureNotBase64", Form::prehashed,
     [](Scenario& s, const auto&) {
         auto lines = signatureLines(s.artefact.minisign);
         lines.at(1)[5] = '*';
         s.artefact.minisign = joinedLines(lines);
     },
     Code::invalidSignature},
    {"SignatureShortened", Form::prehashed,
     [](Scenario& s, const auto&) { editSignatureLine(s, 1, [](std::string& bytes) { bytes.pop_back(); }); },
     Code::invalidSignature},
    {"FileMissing", Form::prehashed, [](Scenario& s, const auto&) { std::filesystem::remove(s.file); },
     Code::unreadableFile},
    // The checks read what stands at the name itself, never what a link put there points to.
    {"FileReplacedByALink", Form::prehashed,
     [](Scenario& s, const auto&) {
         const auto real = s.file.parent_path() / "real.tar.zst";
         std::filesystem::rename(s.file, real);
         std::filesystem::create_symlink(real, s.file);
     },
     Code::unreadableFile},
    {"FileIsAFolder", Form::prehashed,
     [](Scenario& s, const auto&) {
         std::filesystem::remove(s.file);
         std::filesystem::create_directory(s.file);
     },
     Code::unreadableFile},
};

class MossGridArtefactRows : public MossGridUpdateArtefactTest, public ::testing::WithParamInterface<ArtefactRow> {};

TEST_P(MossGridArtefactRows, InstallsOnlyWhatMatchesSizeHashAndSignature) {
    const auto& row = GetParam();
    Scenario scenario{folder_.path() / "mossgrid.tar.zst", {}, publicKey(key_)};
    writeFile(scenario.file, fileContents);
    scenario.artefact = {"https://mossgrid.test/mossgrid.tar.zst", fileContents.size(), sha256Hex(fileContents),
                         sign(scenario.file, key_, row.form)};
    row.spoil(scenario, [&](const std::filesystem::path& file) { return sign(file, otherKey_, row.form); });

    const auto verified = verifyDownloadedArtefact(scenario.file, scenario.artefact, scenario.key);
    if (!row.failure) {
        EXPECT_TRUE(verified.ok()) << verified.error().description;
        return;
    }
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().domain, MossGridUpdaterErrorDomain);
    EXPECT_EQ(verified.error().code, static_cast<long>(*row.failure)) << verified.error().description;
    EXPECT_FALSE(verified.error().description.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, MossGridArtefactRows, ::testing::ValuesIn(artefactRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MossGridUpdateArtefactTest, ReadsThePublicKeyAsAFileOrItsKeyLine) {
    const auto file = readFile(key_.publicFile);
    const auto keyLine = signatureLines(file).at(1);
    const auto fromFile = parseMinisignPublicKey(file);
    const auto fromLine = parseMinisignPublicKey(keyLine);
    ASSERT_TRUE(fromFile.ok()) << fromFile.error().description;
    ASSERT_TRUE(fromLine.ok()) << fromLine.error().description;
    EXPECT_EQ(fromFile.value().key, fromLine.value().key);
    EXPECT_EQ(fromFile.value().keyId, fromLine.value().keyId);
    EXPECT_NE(fromFile.value().key, publicKey(otherKey_).key);

    const auto wrongAlgorithm = editedBase64(keyLine, [](std::string& bytes) { bytes[1] = 'D'; });
    const auto tooShort = editedBase64(keyLine, [](std::string& bytes) { bytes.pop_back(); });
    for (const std::string& bad : {std::string(), std::string("RW"), keyLine + "\n" + keyLine, keyLine + "A",
                                   wrongAlgorithm, tooShort, std::string("untrusted comment: only a comment")}) {
        SCOPED_TRACE(bad);
        const auto parsed = parseMinisignPublicKey(bad);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, static_cast<long>(Code::invalidPublicKey));
    }
}

} // namespace
} // namespace mossgrid::test
