#pragma once

#include "support/MossGridError.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

namespace mossgrid {

// An Ed25519 public key in minisign's format.
struct MossGridMinisignPublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the key as the base64 line "RW…" or as a whole ".pub" file.
MossGridResult<MossGridMinisignPublicKey> parseMinisignPublicKey(std::string_view text);

// Checks a file against its signature file (".minisig": legacy "Ed" or pre-hashed "ED", and its
// trusted comment's global signature) while the file's content is handed over in pieces, so
// that whoever reads the file can compute other hashes in the same pass.
class MossGridMinisignVerifier {
public:
    // Fails when the signature file is malformed or made with another key.
    static MossGridResult<MossGridMinisignVerifier> create(const MossGridMinisignPublicKey& key,
                                                           std::string_view signatureFile);

    void update(std::span<const unsigned char> piece);
    // The trusted comment, once both the content and the comment match their signatures.
    MossGridResult<std::string> finish();

private:
    MossGridMinisignVerifier() = default;

    MossGridMinisignPublicKey key_;
    bool prehashed_ = true;
    std::array<std::uint8_t, crypto_sign_BYTES> signature_{};
    std::string trustedComment_;
    std::array<std::uint8_t, crypto_sign_BYTES> globalSignature_{};
    crypto_generichash_state blake2b_{};
    // Ed25519 cannot be computed in pieces: the legacy form signs the whole file, held here.
    std::vector<unsigned char> legacyContent_;
};

} // namespace mossgrid
