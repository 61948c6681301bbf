#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// How the credential store measures and compares the texts of an account. Texts are UTF-8.
namespace MossGridCredentialText {

bool isValidUTF8(std::string_view text);

// The number of UTF-16 code units: a character outside the Basic Multilingual Plane counts two.
// The text must be valid UTF-8.
std::size_t utf16Length(std::string_view text);

// Whitespace and line breaks: general category Z (Zs, Zl, Zp), U+0009 to U+000D and U+0085.
bool isWhitespaceOrLineBreak(char32_t character);

// Whether the text neither starts nor ends with whitespace or a line break.
bool isTrimmed(std::string_view text);

// The canonical decomposition (NFD) of the text, absent if ICU cannot decompose. Two texts are
// canonically equivalent, such as a precomposed accent and a combining one, when their
// decompositions are equal.
std::optional<std::u16string> canonicalForm(std::string_view text);

bool canonicallyEqual(std::string_view first, std::string_view second);

} // namespace MossGridCredentialText
} // namespace mossgrid
