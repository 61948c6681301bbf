#include "updates/MossGridUpdateArtefact.h"

#include "support/MossGridGLib.h"
#include "updates/MossGridUpdateFile.h"
#include "updates/MossGridUpdaterError.h"

#include <sodium.h>

#include <string>
#include <vector>

namespace mossgrid {
namespace {

MossGridResult<std::string> sha256Of(const MossGridUpdateFile& file) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    const auto read = file.readInPieces(
        [&](std::span<const unsigned char> piece) { crypto_hash_sha256_update(&state, piece.data(), piece.size()); });
    if (!read) return read.error();
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

MossGridResult<void> checkSizeAndHash(const std::filesystem::path& path, const MossGridReleaseArtefact& artefact) {
    const auto opened = MossGridUpdateFile::open(path);
    if (!opened) return opened.error();
    const auto size = opened.value().size();
    if (size != artefact.size)
        return updaterError(MossGridUpdaterErrorCode::sizeMismatch,
                            "Le fichier téléchargé fait " + std::to_string(size) + " octets au lieu des " +
                                std::to_string(artefact.size) + " octets annoncés.");
    const auto digest = sha256Of(opened.value());
    if (!digest) return digest.error();
    MossGridChars expected(g_ascii_strdown(artefact.sha256.c_str(), -1));
    if (digest.value() != expected.get())
        return updaterError(MossGridUpdaterErrorCode::hashMismatch,
                            "L’empreinte SHA-256 du fichier téléchargé (" + digest.value() +
                                ") ne correspond pas à celle annoncée (" + artefact.sha256 + ").");
    return {};
}

} // namespace

MossGridResult<void> verifyDownloadedArtefact(const std::filesystem::path& file,
                                              const MossGridReleaseArtefact& artefact,
                                              const MossGridMinisignPublicKey& key) {
    if (sodium_init() < 0)
        return updaterError(MossGridUpdaterErrorCode::signatureMismatch,
                            "La bibliothèque de chiffrement n’a pas démarré : le fichier ne peut pas être vérifié.");
    if (auto checked = checkSizeAndHash(file, artefact); !checked) return checked;
    return verifyMinisignSignature(key, artefact.minisign, file);
}

} // namespace mossgrid
