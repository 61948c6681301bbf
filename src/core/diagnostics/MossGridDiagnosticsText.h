#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace mossgrid {

// Text helpers of the journal: conversions between UTF-8 and ICU's UTF-16, and length limits
// counted in characters as people see them (extended grapheme clusters).
namespace MossGridDiagnosticsText {

// Invalid UTF-8 sequences become U+FFFD, so that whatever a producer hands over can be encoded.
icu::UnicodeString fromUtf8(std::string_view text);
std::string toUtf8(const icu::UnicodeString& text);

// The offset, in UTF-16 units, just after the first `count` characters (all of them if fewer).
int32_t characterPrefixEnd(const icu::UnicodeString& text, int64_t count);
int64_t characterCount(const icu::UnicodeString& text);
icu::UnicodeString characterPrefix(const icu::UnicodeString& text, int64_t count);
std::string characterPrefix(std::string_view utf8, int64_t count);

// Where the text starts and ends without the white space and line ends (Unicode separators,
// tab to carriage return, next line) at either end, in UTF-16 units.
std::pair<int32_t, int32_t> trimmedBounds(const icu::UnicodeString& text);

} // namespace MossGridDiagnosticsText
} // namespace mossgrid
