/*
 * Decodes strict base64 through a 256-entry table, built at compile time, that maps each alphabet
 * character to its six-bit value and every other byte to a marker. strictBase64DecodedSize must
 * accept a text before decodeStrictBase64 runs, because only it checks the length and characters;
 * the decoder trusts both.
 */
#include "printing/MossGridBase64.h"

#include <array>

namespace mossgrid {
namespace {

constexpr std::uint8_t notInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodingTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = notInAlphabet;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto decodingTable = makeDecodingTable();

std::uint8_t sextet(char c) { return decodingTable[static_cast<unsigned char>(c)]; }

} // namespace

std::optional<std::size_t> strictBase64DecodedSize(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // An accepted non-empty text has at least four characters, so the second-to-last one exists. A
    // twelve-character text ending in one '=' gives 12 / 4 * 3 - 1 = 8 bytes.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t significant = text.size() - padding;
    for (std::size_t i = 0; i < significant; ++i)
        if (sextet(text[i]) == notInAlphabet) return std::nullopt;
    return text.size() / 4 * 3 - padding;
}

void decodeStrictBase64(std::string_view text, std::uint8_t* out) {
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // A padded text's last quad is left to the tail below: eight characters ending in "==" give
    // one full quad of three bytes, then one more byte.
    const std::size_t fullQuads = (text.size() - (padding ? 4 : 0)) / 4;
    const char* in = text.data();
    for (std::size_t quad = 0; quad < fullQuads; ++quad, in += 4, out += 3) {
        const std::uint32_t bits = std::uint32_t(sextet(in[0])) << 18 | std::uint32_t(sextet(in[1])) << 12 |
                                   std::uint32_t(sextet(in[2])) << 6 | std::uint32_t(sextet(in[3]));
        out[0] = static_cast<std::uint8_t>(bits >> 16);
        out[1] = static_cast<std::uint8_t>(bits >> 8);
        out[2] = static_cast<std::uint8_t>(bits);
    }
    if (!padding) return;
    std::uint32_t bits = std::uint32_t(sextet(in[0])) << 18 | std::uint32_t(sextet(in[1])) << 12;
    // One '=' leaves three sextets (18 bits), enough for two bytes; two leave 12 bits and one
    // byte.
    if (padding == 1) bits |= std::uint32_t(sextet(in[2])) << 6;
    out[0] = static_cast<std::uint8_t>(bits >> 16);
    if (padding == 1) out[1] = static_cast<std::uint8_t>(bits >> 8);
}

} // namespace mossgrid
