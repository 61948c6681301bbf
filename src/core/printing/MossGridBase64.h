#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mossgrid {

// Strict base64: the standard alphabet, padded to a multiple of four characters, and nothing
// else (no spaces, no line breaks, no padding inside the text). The empty text decodes to no
// bytes.

// The number of bytes that the text decodes to, or nothing when it is not strict base64.
std::optional<std::size_t> strictBase64DecodedSize(std::string_view text);

// Decodes text that strictBase64DecodedSize accepted into out, which holds that many bytes.
void decodeStrictBase64(std::string_view text, std::uint8_t* out);

} // namespace mossgrid
