/*
 * Parses minisign public keys and signature files and checks a file's content against them with
 * libsodium. The key line and the signature line both decode to two algorithm bytes, eight key-id
 * bytes and then the key or the signature. MossGridMinisignVerifier::create refuses a signature
 * whose key id differs from the key's. update then receives each piece of the file and either
 * feeds a BLAKE2b-512 state ("ED") or keeps the bytes ("Ed"). finish, called after the last piece,
 * checks the content signature and then the global signature over the signature bytes followed by
 * the trusted comment, and returns the comment only when both match.
 */
#include "updates/MossGridMinisign.h"

#include "updates/MossGridUpdaterError.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

constexpr std::string_view untrustedPrefix = "untrusted comment:";
// The trusted prefix includes its trailing space. The text after it, as trimmed by `lines`, is
// exactly what the global signature covers.
constexpr std::string_view trustedPrefix = "trusted comment: ";
constexpr std::size_t algorithmBytes = 2;
constexpr std::size_t keyIdBytes = 8;
// The key blob is 2 + 8 + 32 = 42 bytes and the signature blob is 2 + 8 + 64 = 74 bytes.
// base64Decoded insists on these exact sizes.
constexpr std::size_t publicKeyBlobBytes = algorithmBytes + keyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signatureBlobBytes = algorithmBytes + keyIdBytes + crypto_sign_BYTES;

// The algorithm of a signature: Ed25519 over the file itself, or over its BLAKE2b-512 hash.
constexpr std::string_view legacyAlgorithm = "Ed";
constexpr std::string_view prehashedAlgorithm = "ED";

MossGridError invalidKey(const std::string& why) {
    return updaterError(MossGridUpdaterErrorCode::invalidPublicKey,
                        "La clé publique des mises à jour est invalide : " + why + ".");
}

MossGridError invalidSignature(const std::string& why) {
    return updaterError(MossGridUpdaterErrorCode::invalidSignature,
                        "La signature du fichier est illisible : " + why + ".");
}

MossGridError mismatch(const std::string& why) {
    return updaterError(MossGridUpdaterErrorCode::signatureMismatch, why);
}

// Trailing CR, spaces and tabs go, as do leading spaces and tabs, so CRLF files and indented lines
// parse alike. Whitespace inside the line is kept.
std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

// Blank lines in the middle are kept and counted, but trailing blank lines are dropped, so a final
// newline adds no line. Example: "a\nb\n\n" gives ["a", "b"].
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        result.push_back(trimmed(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!result.empty() && result.back().empty())
        result.pop_back();
    return result;
}

// With no ignore set, any non-base64 character stops decoding. Requiring `end` at the text's end
// rejects trailing characters, and requiring exactly `expectedBytes` rejects short input. Longer
// input overflows the buffer sized to `expectedBytes` and makes libsodium fail.
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text, std::size_t expectedBytes) {
    std::vector<std::uint8_t> bytes(expectedBytes);
    std::size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || decoded != expectedBytes)
        return std::nullopt;
    return bytes;
}

// `signature` covers the content or its BLAKE2b-512 hash, according to `algorithm`.
// `globalSignature` covers `signature` followed by `trustedComment`.
struct SignatureFile {
    std::string algorithm;
    std::array<std::uint8_t, keyIdBytes> keyId{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trustedComment;
    std::array<std::uint8_t, crypto_sign_BYTES> globalSignature{};
};

MossGridResult<SignatureFile> parseSignatureFile(std::string_view text) {
    const auto parts = lines(text);
    // Exactly four lines must remain after trailing blanks are dropped: the untrusted comment, the
    // signature blob, the trusted comment and the global signature.
    if (parts.size() != 4) return invalidSignature("elle n’a pas les quatre lignes attendues");
    if (!parts[0].starts_with(untrustedPrefix)) return invalidSignature("le commentaire non signé manque");
    const auto blob = base64Decoded(parts[1], signatureBlobBytes);
    if (!blob) return invalidSignature("la ligne de signature n’est pas une signature Ed25519");
    if (!parts[2].starts_with(trustedPrefix)) return invalidSignature("le commentaire signé manque");
    const auto global = base64Decoded(parts[3], crypto_sign_BYTES);
    if (!global) return invalidSignature("la signature du commentaire signé est invalide");

    SignatureFile result;
    // The first two blob bytes, read as characters, name the algorithm. Only "Ed" and "ED" go on.
    result.algorithm.assign(blob->begin(), blob->begin() + algorithmBytes);
    if (result.algorithm != legacyAlgorithm && result.algorithm != prehashedAlgorithm)
        return invalidSignature("l’algorithme « " + result.algorithm + " » est inconnu");
    std::copy_n(blob->begin() + algorithmBytes, keyIdBytes, result.keyId.begin());
    std::copy_n(blob->begin() + algorithmBytes + keyIdBytes, crypto_sign_BYTES, result.signature.begin());
    result.trustedComment = std::string(parts[2].substr(trustedPrefix.size()));
    std::copy(global->begin(), global->end(), result.globalSignature.begin());
    return result;
}

bool globalSignatureMatches(const std::array<std::uint8_t, crypto_sign_BYTES>& signature,
                            const std::string& trustedComment,
                            const std::array<std::uint8_t, crypto_sign_BYTES>& globalSignature,
                            const MossGridMinisignPublicKey& key) {
    // The signed message is the 64 signature bytes followed by the comment text without its
    // prefix.
    std::vector<std::uint8_t> signed_(signature.begin(), signature.end());
    signed_.insert(signed_.end(), trustedComment.begin(), trustedComment.end());
    return crypto_sign_verify_detached(globalSignature.data(), signed_.data(), signed_.size(), key.key.data()) == 0;
}

} // namespace

MossGridResult<MossGridMinisignPublicKey> parseMinisignPublicKey(std::string_view text) {
    // sodium_init returns 1 when libsodium is already set up, so only a negative result, meaning
    // failure, stops here. Repeated calls are allowed.
    if (sodium_init() < 0) return invalidKey("la bibliothèque de chiffrement n’a pas démarré");
    std::vector<std::string_view> keyLines;
    // Empty lines and untrusted-comment lines are skipped, so a bare key line and a whole ".pub"
    // file both reduce to one line. No key line, or more than one, fails.
    for (const auto line : lines(text))
        if (!line.empty() && !line.starts_with(untrustedPrefix)) keyLines.push_back(line);
    if (keyLines.size() != 1) return invalidKey("une seule ligne de clé est attendue");
    const auto blob = base64Decoded(keyLines.front(), publicKeyBlobBytes);
    if (!blob) return invalidKey("ce n’est pas une clé Ed25519 en base64");
    // A public key must carry "Ed". The prehashed "ED" mark is accepted only on signature files.
    if (std::string_view(reinterpret_cast<const char*>(blob->data()), algorithmBytes) != legacyAlgorithm)
        return invalidKey("l’algorithme n’est pas Ed25519");
    MossGridMinisignPublicKey key;
    std::copy_n(blob->begin() + algorithmBytes, keyIdBytes, key.keyId.begin());
    std::copy_n(blob->begin() + algorithmBytes + keyIdBytes, crypto_sign_PUBLICKEYBYTES, key.key.begin());
    return key;
}

MossGridResult<MossGridMinisignVerifier> MossGridMinisignVerifier::create(const MossGridMinisignPublicKey& key,
                                                                          std::string_view signatureFile) {
    if (sodium_init() < 0) return invalidSignature("la bibliothèque de chiffrement n’a pas démarré");
    auto parsed = parseSignatureFile(signatureFile);
    if (!parsed) return parsed.error();
    SignatureFile& signature = parsed.value();
    // The key id is compared before any signature check, and a mismatch gets its own error code
    // rather than invalidSignature.
    if (signature.keyId != key.keyId)
        return mismatch("Le fichier est signé par une autre clé que celle des mises à jour de MossGrid.");
    MossGridMinisignVerifier verifier;
    verifier.key_ = key;
    // parseSignatureFile already refused every algorithm but these two, so anything other than
    // "ED" here is "Ed".
    verifier.prehashed_ = signature.algorithm == prehashedAlgorithm;
    verifier.signature_ = signature.signature;
    verifier.trustedComment_ = std::move(signature.trustedComment);
    verifier.globalSignature_ = signature.globalSignature;
    // The state is set up in both modes. With no key and a 64-byte output, it computes the
    // BLAKE2b-512 hash that the "ED" form signs.
    crypto_generichash_init(&verifier.blake2b_, nullptr, 0, crypto_generichash_BYTES_MAX);
    return verifier;
}

void MossGridMinisignVerifier::update(std::span<const unsigned char> piece) {
    // In prehashed mode memory stays constant. In legacy mode the whole file builds up in
    // `legacyContent_` until finish.
    if (prehashed_)
        crypto_generichash_update(&blake2b_, piece.data(), piece.size());
    else
        legacyContent_.insert(legacyContent_.end(), piece.begin(), piece.end());
}

MossGridResult<std::string> MossGridMinisignVerifier::finish() {
    bool matches = false;
    if (prehashed_) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&blake2b_, digest.data(), digest.size());
        // The 64-byte digest, not the file, is the message that the content signature must match.
        matches = crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(), key_.key.data()) == 0;
    } else {
        matches = crypto_sign_verify_detached(signature_.data(), legacyContent_.data(), legacyContent_.size(),
                                              key_.key.data()) == 0;
    }
    if (!matches) return mismatch("La signature ne correspond pas au contenu du fichier.");
    // The global signature is checked after the content, so the two error messages tell a wrong
    // file from an altered comment.
    if (!globalSignatureMatches(signature_, trustedComment_, globalSignature_, key_))
        return mismatch("La signature du commentaire signé ne correspond pas : la signature a été modifiée.");
    return trustedComment_;
}

} // namespace mossgrid
