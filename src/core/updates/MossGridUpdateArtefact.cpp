/*
 * Checks a downloaded release before it may be installed. prepareRelease first verifies the size,
 * the SHA-256 and the minisign signature in a single reading of the file, and checks that the
 * signature's trusted comment names the offered file and version. It then checks the version the
 * release reports about itself: a Debian package's control Version, or the version file of a
 * portable tarball after it is unpacked into staging. Each check returns a MossGridResult error
 * with an updater code and a French message, and the first failure ends the sequence.
 */
#include "updates/MossGridUpdateArtefact.h"

#include "support/MossGridGLib.h"
#include "support/MossGridUrl.h"
#include "updates/MossGridUpdateFile.h"
#include "updates/MossGridUpdaterError.h"

#include <sodium.h>

#include <fstream>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

constexpr std::string_view fileWord = "file:";
constexpr std::string_view versionWord = "version:";

MossGridError releaseMismatch(const std::string& why) {
    return updaterError(MossGridUpdaterErrorCode::releaseMismatch, why);
}

MossGridError versionMismatch(const std::string& why) {
    return updaterError(MossGridUpdaterErrorCode::versionMismatch, why);
}

// sodium_bin2hex writes a terminating NUL and needs room for it, hence the extra byte, which
// pop_back then drops. The digits are lower case.
std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

MossGridError sizeMismatch(std::uint64_t size, std::uint64_t announced) {
    return updaterError(MossGridUpdaterErrorCode::sizeMismatch, "Le fichier téléchargé fait " + std::to_string(size) +
                                                                    " octets au lieu des " + std::to_string(announced) +
                                                                    " octets annoncés.");
}

// The first line of the version file that an installed copy carries.
MossGridResult<std::string> stagedVersion(const std::filesystem::path& root) {
    const auto file = root / "share" / "mossgrid" / "version";
    std::ifstream stream(file);
    std::string line;
    // An empty file fails here. A file whose first line is empty instead yields "", which
    // checkReleaseVersion then rejects as a mismatch.
    if (!stream || !std::getline(stream, line))
        return versionMismatch(
            "La mise à jour décompressée ne dit pas sa version (« share/mossgrid/version » manque).");
    return line;
}

} // namespace

MossGridResult<MossGridSignedRelease> parseSignedRelease(std::string_view trustedComment) {
    std::optional<std::string> fileName;
    std::optional<std::string> version;
    bool repeated = false;
    while (!trustedComment.empty()) {
        // Words are separated by spaces or tabs, for example "file:a.tar.gz version:1.2.0
        // timestamp:…".
        const auto start = trustedComment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        trustedComment.remove_prefix(start);
        const auto end = trustedComment.find_first_of(" \t");
        const auto word = trustedComment.substr(0, end);
        // When end is npos the word is the rest of the comment, so the loop ends with the comment
        // empty.
        trustedComment.remove_prefix(word.size());
        // A word with neither prefix changes nothing. A prefix seen twice sets `repeated`, even
        // when both values are the same.
        auto take = [&](std::string_view prefix, std::optional<std::string>& into) {
            if (!word.starts_with(prefix)) return;
            repeated = repeated || into.has_value();
            into = std::string(word.substr(prefix.size()));
        };
        take(fileWord, fileName);
        take(versionWord, version);
    }
    // Two names for one signature could each be read as the one that counts.
    if (repeated || !fileName || fileName->empty() || !version || version->empty())
        return releaseMismatch("La signature ne nomme pas un seul fichier et une seule version : elle ne peut pas "
                               "venir d’une version publiée de MossGrid.");
    return MossGridSignedRelease{std::move(*fileName), std::move(*version)};
}

std::string artefactFileName(const MossGridReleaseArtefact& artefact) {
    const auto url = MossGridUrl::parse(artefact.url);
    // An unreadable address gives an empty name. Because parseSignedRelease refuses an empty file
    // name, such an artefact can never match a signature.
    if (!url) return {};
    const auto& path = url->path();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

MossGridResult<void> checkSignedRelease(std::string_view trustedComment, const MossGridReleaseArtefact& artefact,
                                        std::string_view offeredVersion) {
    const auto signedRelease = parseSignedRelease(trustedComment);
    if (!signedRelease) return signedRelease.error();
    const auto& [fileName, version] = signedRelease.value();
    const auto offeredName = artefactFileName(artefact);
    // Both names are compared exactly, so letter case matters.
    if (fileName != offeredName)
        return releaseMismatch("La signature est celle du fichier « " + fileName + " », pas de « " + offeredName +
                               " » qui était proposé.");
    // Versions are compared as text here, not with compareVersions: a signature for "1.2" does not
    // match an offered "1.2.0".
    if (version != offeredVersion)
        return releaseMismatch("La signature est celle de la version " + version + ", pas de la version " +
                               std::string(offeredVersion) + " qui était proposée.");
    return {};
}

MossGridResult<void> checkReleaseVersion(std::string_view found, std::string_view offeredVersion,
                                         std::string_view runningVersion) {
    // The exact text must match the offer first; only then does compareVersions require the
    // release to be newer than the running version.
    if (found != offeredVersion)
        return versionMismatch("La mise à jour téléchargée est la version " + std::string(found) + ", pas la version " +
                               std::string(offeredVersion) + " qui était proposée.");
    const auto order = compareVersions(found, runningVersion);
    if (!order || *order <= 0)
        return versionMismatch("La mise à jour téléchargée (version " + std::string(found) +
                               ") n’est pas plus récente que la version en service (" + std::string(runningVersion) +
                               ").");
    return {};
}

MossGridResult<void> verifyDownloadedArtefact(const std::filesystem::path& path,
                                              const MossGridReleaseArtefact& artefact, std::string_view offeredVersion,
                                              const MossGridMinisignPublicKey& key, std::stop_token stop) {
    // sodium_init returns 1 when the library is already initialised, so calling it on each
    // verification is harmless; only a negative value is a failure.
    if (sodium_init() < 0)
        return updaterError(MossGridUpdaterErrorCode::signatureMismatch,
                            "La bibliothèque de chiffrement n’a pas démarré : le fichier ne peut pas être vérifié.");
    const auto opened = MossGridUpdateFile::open(path);
    if (!opened) return opened.error();
    const MossGridUpdateFile& file = opened.value();
    // The size is checked first, so a file of the wrong length is never read or hashed.
    if (file.size() != artefact.size) return sizeMismatch(file.size(), artefact.size);
    // The verifier is created before the reading so that it can be fed the same pieces as the
    // SHA-256 state.
    auto verifier = MossGridMinisignVerifier::create(key, artefact.minisign);
    if (!verifier) return verifier.error();

    // One reading for both hashes: the file is tens of megabytes.
    crypto_hash_sha256_state sha256;
    crypto_hash_sha256_init(&sha256);
    const auto read = file.readInPieces(
        [&](std::span<const unsigned char> piece) {
            crypto_hash_sha256_update(&sha256, piece.data(), piece.size());
            verifier.value().update(piece);
        },
        stop);
    // A stop request or a read error ends the check here, before any digest is compared.
    if (!read) return read.error();

    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&sha256, digest.data());
    const auto found = hex(digest.data(), digest.size());
    // The announced digest is lower-cased again so that an artefact not built by the feed parser
    // still compares with the lower-case result of hex().
    MossGridChars expected(g_ascii_strdown(artefact.sha256.c_str(), -1));
    if (found != expected.get())
        return updaterError(MossGridUpdaterErrorCode::hashMismatch,
                            "L’empreinte SHA-256 du fichier téléchargé (" + found +
                                ") ne correspond pas à celle annoncée (" + artefact.sha256 + ").");
    // The trusted comment is only read after the SHA-256 has matched, and it is then checked
    // against the offered file and version.
    const auto trustedComment = verifier.value().finish();
    if (!trustedComment) return trustedComment.error();
    return checkSignedRelease(trustedComment.value(), artefact, offeredVersion);
}

MossGridResult<void> prepareRelease(const MossGridReleasePreparation& preparation, std::stop_token stop,
                                    const std::function<void(MossGridReleasePreparationStep)>& stepStarted) {
    // stepStarted may be empty, in which case the steps go unreported.
    auto step = [&](MossGridReleasePreparationStep started) {
        if (stepStarted) stepStarted(started);
    };
    step(MossGridReleasePreparationStep::verifying);
    if (auto verified = verifyDownloadedArtefact(preparation.download, preparation.artefact, preparation.offeredVersion,
                                                 preparation.key, stop);
        !verified)
        return verified;
    // Every kind other than portable takes the package path, with no unpacking step reported and
    // nothing written to staging.
    if (preparation.kind != MossGridInstallKind::portable) {
        const auto version = debianPackageVersion(preparation.download);
        if (!version) return version.error();
        return checkReleaseVersion(version.value(), preparation.offeredVersion, preparation.runningVersion);
    }
    step(MossGridReleasePreparationStep::unpacking);
    if (auto unpacked = unpackReleaseArchive(preparation.download, preparation.staging, stop); !unpacked)
        return unpacked;
    // Both the missing-file failure and the version failure flow through `checked`, so the removal
    // below covers both.
    auto checked = [&]() -> MossGridResult<void> {
        const auto version = stagedVersion(preparation.staging);
        if (!version) return version.error();
        return checkReleaseVersion(version.value(), preparation.offeredVersion, preparation.runningVersion);
    }();
    if (!checked) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from replacing the version error that is
        // returned.
        std::filesystem::remove_all(preparation.staging, ignored);
    }
    return checked;
}

} // namespace mossgrid
