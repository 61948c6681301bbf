/*
 * Percent-decodes text byte by byte, refusing malformed escapes and any result that is not UTF-8.
 */
#include "support/MossGridPercentDecoding.h"

#include <glib.h>

namespace mossgrid {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> percentDecodeStrict(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        // An escape needs two more characters, so a trailing "%4" or a lone "%" fails instead of
        // passing through.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%C3", high is 12 and low is 3, which gives 12 * 16 + 3 = 195, the byte 0xC3.
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked once over the whole result, because one character may span several escapes, as in
    // "%C3%A9".
    if (!g_utf8_validate_len(decoded.data(), decoded.size(), nullptr)) return std::nullopt;
    return decoded;
}

} // namespace mossgrid
