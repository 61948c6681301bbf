/*
 * Measures and compares the UTF-8 texts of an account with ICU. Validation and UTF-16 length walk
 * the bytes one code point at a time with ICU's U8_NEXT macro, the trimming check reads only the
 * first and the last code point, and equality falls back to comparing NFD decompositions when the
 * bytes differ. The helpers in the anonymous namespace move a byte offset passed by reference, so
 * a caller loops until that offset reaches the end.
 */
#include "credentials/MossGridCredentialText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace mossgrid::MossGridCredentialText {
namespace {

// The code point that starts at `offset`, or a negative value for ill-formed UTF-8.
UChar32 nextCodePoint(std::string_view text, std::int32_t& offset) {
    // U8_NEXT moves offset past the sequence, or past the bad bytes, and sets character negative
    // when the sequence is ill-formed.
    UChar32 character = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()),
            character);
    return character;
}

// The code point that ends just before offset, with offset moved back to its start; the bound 0
// keeps the walk inside the text.
UChar32 previousCodePoint(std::string_view text, std::int32_t& offset) {
    UChar32 character = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, offset, character);
    return character;
}

icu::UnicodeString unicodeText(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

} // namespace

bool isValidUTF8(std::string_view text) {
    // The offsets are int32_t, as the ICU macros take them, so a longer text could not be walked
    // and is refused.
    if (text.size() > INT32_MAX) return false;
    std::int32_t offset = 0;
    while (offset < static_cast<std::int32_t>(text.size())) {
        // Each call moves offset forward by at least one byte, so the loop ends.
        if (nextCodePoint(text, offset) < 0) return false;
    }
    return true;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t length = 0;
    std::int32_t offset = 0;
    while (offset < static_cast<std::int32_t>(text.size())) {
        // U16_LENGTH gives 1 up to U+FFFF and 2 above it: "é😀" is 2 + 4 bytes and gives 1 + 2 = 3.
        length += U16_LENGTH(nextCodePoint(text, offset));
    }
    return length;
}

bool isWhitespaceOrLineBreak(char32_t character) {
    // Tab through carriage return, and NEL, are control characters rather than category Z, so they
    // are tested by value before the category lookup.
    if ((character >= 0x09 && character <= 0x0D) || character == 0x85) return true;
    switch (u_charType(static_cast<UChar32>(character))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

bool isTrimmed(std::string_view text) {
    if (text.empty()) return true;
    std::int32_t start = 0;
    std::int32_t end = static_cast<std::int32_t>(text.size());
    const UChar32 first = nextCodePoint(text, start);
    // A text of one code point is read from both ends, so first and last are the same character.
    const UChar32 last = previousCodePoint(text, end);
    const auto isSpace = [](UChar32 character) {
        // An ill-formed edge gives a negative value, which counts as not whitespace.
        return character >= 0 && isWhitespaceOrLineBreak(static_cast<char32_t>(character));
    };
    return !isSpace(first) && !isSpace(last);
}

std::optional<std::u16string> canonicalForm(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The NFD instance belongs to ICU and is not deleted here.
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString decomposed = decomposition->normalize(unicodeText(text), status);
    if (U_FAILURE(status)) return std::nullopt;
    return std::u16string(decomposed.getBuffer(), static_cast<std::size_t>(decomposed.length()));
}

bool canonicallyEqual(std::string_view first, std::string_view second) {
    // Byte-equal texts need no ICU. "é" as U+00E9 and as "e" followed by U+0301 differ in bytes,
    // but both decompose to e U+0301 and so compare equal.
    if (first == second) return true;
    const auto firstForm = canonicalForm(first);
    const auto secondForm = canonicalForm(second);
    // Without decompositions only identical texts can be told equal.
    return firstForm && secondForm && *firstForm == *secondForm;
}

} // namespace mossgrid::MossGridCredentialText
