#pragma once

#include "support/MossGridError.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace mossgrid {

// An Ed25519 public key in minisign's format.
struct MossGridMinisignPublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the key as the base64 line "RW…" or as a whole ".pub" file.
MossGridResult<MossGridMinisignPublicKey> parseMinisignPublicKey(std::string_view text);

// Checks a signature file (".minisig": legacy "Ed" or pre-hashed "ED", and its trusted comment's
// global signature) against the file's content, read in pieces. Fails when the key ids differ.
MossGridResult<void> verifyMinisignSignature(const MossGridMinisignPublicKey& key, std::string_view signatureFile,
                                             const std::filesystem::path& file);

} // namespace mossgrid
