// The journal's text helpers take shortcuts through ASCII and through characters that stand
// alone; whatever the text, they must give what ICU's own conversion and character boundaries
// give.
#include "diagnostics/MossGridDiagnosticsText.h"
#include "diagnostics/MossGridJsonText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Builds with AddressSanitizer run a quarter of the samples, 10000 instead of 40000, to keep the
// run time down.
constexpr int sampleScale = 4;
#else
constexpr int sampleScale = 1;
#endif

// Pieces around which the rules of character boundaries or of UTF-8 decoding do something:
// line ends, controls, combining marks, joiners, emoji sequences, regional indicators, Hangul
// jamo, prepended and spacing marks, conjuncts, surrogates alone, and broken UTF-8.
const std::vector<std::string>& pieces() {
    // Pieces are joined in random order, so the boundary and decoding rules also meet pairs that
    // no single piece shows, such as a broken sequence next to a complete one.
    static const std::vector<std::string> all = {"a",
                                                 "Z",
                                                 " ",
                                                 "\r",
                                                 "\n",
                                                 "\r\n",
                                                 "\t",
                                                 "\x01",
                                                 "\x7F",
                                                 "\xC2\x85",
                                                 "\xC3\xA9",
                                                 "e\xCC\x81",
                                                 "\xCC\x81",
                                                 "\xE2\x80\x8D",
                                                 "\xE2\x80\x8C",
                                                 "\xEF\xB8\x8F",
                                                 "\xC2\xAD",
                                                 "\xE2\x80\x8B",
                                                 "\xEF\xBB\xBF",
                                                 "\xF0\x9F\x98\x80",
                                                 "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
                                                 "\xF0\x9F\x8F\xBD",
                                                 "\xE2\x9D\xA4",
                                                 "\xF0\x9F\x87\xAB",
                                                 "\xF0\x9F\x87\xB7",
                                                 "\xE1\x84\x80",
                                                 "\xE1\x85\xA1",
                                                 "\xE1\x86\xA8",
                                                 "\xEA\xB0\x80",
                                                 "\xEA\xB0\x81",
                                                 "\xD8\x80",
                                                 "\xE0\xA4\x95",
                                                 "\xE0\xA5\x8D",
                                                 "\xE0\xA4\x83",
                                                 "\xE0\xB8\xB3",
                                                 "\xE0\xA6\x95",
                                                 "\xE0\xA7\x8D",
                                                 "\xE0\xA4\xBF",
                                                 "\xE0\xB8\x81",
                                                 "\xE1\x9F\x92",
                                                 "\xE1\x9E\x80",
                                                 "\xCC\x81\xCC\x81",
                                                 "\xE4\xB8\xAD",
                                                 "\xD7\x90",
                                                 "\xF0\x9D\x90\x80",
                                                 "\xED\xA0\xBD",
                                                 "\xED\xB2\xA8",
                                                 "\xFF",
                                                 "\xC3",
                                                 "\xE2\x82",
                                                 "\xF0\x9F\x98",
                                                 "\x80",
                                                 "\xC0\xAF",
                                                 "\xF4\x90\x80\x80",
                                                 "\xEF\xBF\xBD",
                                                 "\xE2\x80\xA8",
                                                 "\xE3\x80\x80"};
    // Built once, on first use, and shared by all samples.
    return all;
}

// Joins 0 to 24 random pieces, so the empty text and texts much longer than any single piece both
// occur.
std::string randomText(std::mt19937& random) {
    std::uniform_int_distribution<size_t> pick(0, pieces().size() - 1);
    std::uniform_int_distribution<int> count(0, 24);
    std::string text;
    for (int index = count(random); index > 0; --index)
        text += pieces()[pick(random)];
    return text;
}

TEST(MossGridDiagnosticsText, ConvertsFromUtf8AsIcuDoes) {
    // A fixed seed makes every run draw the same texts, so a failure repeats and its text is
    // printed.
    std::mt19937 random(11);
    for (int sample = 0; sample < 40000 / sampleScale; ++sample) {
        const std::string text = randomText(random);
        // ICU's own conversion defines the expected result, including how it replaces broken
        // bytes. The cast to int32_t holds because the texts are at most 24 short pieces.
        const auto expected = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
        ASSERT_EQ(MossGridDiagnosticsText::fromUtf8(text), expected) << ::testing::PrintToString(text);
    }
}

TEST(MossGridDiagnosticsText, ConvertsToUtf8AsIcuDoes) {
    // Units of every length in UTF-8, and surrogates paired, alone and reversed.
    const std::vector<std::u16string> units = {u"a",
                                               u"\u007f",
                                               u"\u0080",
                                               u"\u00e9",
                                               u"\u07ff",
                                               u"\u0800",
                                               u"\uffff",
                                               u"\ufffd",
                                               u"\U0001F600",
                                               u"\U0010FFFF",
                                               std::u16string(1, char16_t(0xD83D)),
                                               std::u16string(1, char16_t(0xDE00)),
                                               std::u16string(1, char16_t(0xDBFF)),
                                               std::u16string(1, char16_t(0xDC00)),
                                               std::u16string(1, char16_t(0))};
    // Each text is 0 to 16 units drawn from the list above, so lone and reversed surrogates appear
    // next to valid pairs.
    std::mt19937 random(14);
    std::uniform_int_distribution<size_t> pick(0, units.size() - 1);
    std::uniform_int_distribution<int> count(0, 16);
    for (int sample = 0; sample < 40000 / sampleScale; ++sample) {
        std::u16string text;
        for (int index = count(random); index > 0; --index)
            text += units[pick(random)];
        // Built from raw UTF-16 units without checking them, so unpaired surrogates reach toUtf8
        // unchanged.
        const icu::UnicodeString unicode(text.data(), int32_t(text.size()));
        std::string expected;
        // toUTF8String appends to expected, which starts empty for each sample.
        unicode.toUTF8String(expected);
        ASSERT_EQ(MossGridDiagnosticsText::toUtf8(unicode), expected) << ::testing::PrintToString(expected);
    }
}

// The root-locale character iterator defines the expected boundaries. characterCount must equal
// the number of boundaries after offset 0. characterPrefixEnd(text, n) must give the UTF-16 offset
// after n characters, capped at the text's end. With boundaries {1, 3}, counts 0 to 3 expect 0, 1,
// 3 and 3.
TEST(MossGridDiagnosticsText, CountsAndCutsCharactersAsIcuDoes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    std::mt19937 random(12);
    for (int sample = 0; sample < 40000 / sampleScale; ++sample) {
        const std::string utf8 = randomText(random);
        const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
        characters->setText(text);
        std::vector<int32_t> boundaries;
        // Starting from offset 0, next() skips it and ends with the text's length, so an empty
        // text yields no boundaries.
        for (int32_t boundary = characters->next(); boundary != icu::BreakIterator::DONE; boundary = characters->next())
            boundaries.push_back(boundary);
        ASSERT_EQ(MossGridDiagnosticsText::characterCount(text), int64_t(boundaries.size()))
            << ::testing::PrintToString(utf8);
        // Goes one count past the number of characters to check that a request beyond the end
        // stops at the end.
        for (size_t count = 0; count <= boundaries.size() + 1; ++count) {
            const size_t taken = std::min(count, boundaries.size());
            const int32_t expected = taken == 0 ? 0 : boundaries[taken - 1];
            ASSERT_EQ(MossGridDiagnosticsText::characterPrefixEnd(text, int64_t(count)), expected)
                << ::testing::PrintToString(utf8) << " cut to " << count;
        }
    }
}

// JSON texts and near misses: every token, numbers at the edges of a double, escapes of
// paired and lone surrogates, controls, white space JSON does not know, and words it does not.
const std::vector<std::string>& jsonPieces() {
    static const std::vector<std::string> all = {
        "[",
        "]",
        "{",
        "}",
        ",",
        ":",
        " ",
        "\t",
        "\n",
        "\r",
        "\xC2\xA0",
        "\"",
        "\"a\"",
        "\"k\":",
        "\"\\u00e9\"",
        "\"\\uD83D\\uDE00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\ud83dx\"",
        "\"\\ud83d\\u0041\"",
        "\"\\u12\"",
        "\"\\uzzzz\"",
        "\\",
        "\\n",
        "\\/",
        "\\x",
        "\\\"",
        "0",
        "1",
        "9",
        "-",
        "-0",
        "01",
        "00",
        "1.5",
        "1.",
        ".5",
        "1e5",
        "1E+5",
        "1e-5",
        "1e",
        "1e+",
        "1e400",
        "-1e309",
        "1e308",
        "1.7976931348623157e308",
        "1.7976931348623159e308",
        "1.797693134862316e308",
        "179769313486231580793728971405303415079934132710037826936173778"
        "980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000"
        "708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342"
        "711559699508093042880177904174497792",
        "1e-400",
        "0.0000000001e310",
        "18446744073709551616",
        "-9223372036854775809",
        "true",
        "false",
        "null",
        "tru",
        "nul",
        "True",
        "NaN",
        "Infinity",
        "\xC3\xA9",
        "\"\xC3\xA9\"",
        "\"\x01\"",
        "\"\x7F\"",
        "\x01",
        "/",
        "//",
        "/*",
        "\xEF\xBB\xBF",
        "\"\xED\xA0\xBD\"",
        "\xED\xA0\xBD"};
    return all;
}

// A value of the JSON grammar, of a random shape.
std::string randomJson(std::mt19937& random, int depth) {
    // Beyond depth 6 only kinds 0 to 3, which never recurse, can be drawn, so every value is
    // finite.
    std::uniform_int_distribution<int> kind(0, depth > 6 ? 3 : 5);
    std::uniform_int_distribution<size_t> pick(0, jsonPieces().size() - 1);
    std::uniform_int_distribution<int> count(0, 4);
    switch (kind(random)) {
    case 0:
        return "\"t\\u00e9xte\"";
    case 1:
        // Builds numbers such as "-12.5e300"; exponents from -320 to 320 include values too large
        // for a double.
        return std::to_string(std::uniform_int_distribution<int>(-5000, 5000)(random)) + ".5e" +
               std::to_string(std::uniform_int_distribution<int>(-320, 320)(random));
    case 2:
        return "null";
    case 3:
        // A single piece need not be a valid value alone, so the result may be a near miss rather
        // than JSON.
        return jsonPieces()[pick(random)];
    case 4: {
        std::string text = "[";
        for (int index = count(random); index > 0; --index)
            text += randomJson(random, depth + 1) + (index > 1 ? ", " : "");
        return text + "]";
    }
    default: {
        std::string text = "{";
        for (int index = count(random); index > 0; --index)
            text += "\"k\" : " + randomJson(random, depth + 1) + (index > 1 ? ",\n" : "");
        return text + "}";
    }
    }
}

// Seed 13. Each sample checks a soup of 1 to 12 pieces, a random value with up to two pieces
// inserted at random places, and that value wrapped in brackets. nlohmann::json::accept is the
// reference.
TEST(MossGridJsonText, AcceptsWhatTheJsonLibraryAccepts) {
    std::mt19937 random(13);
    std::uniform_int_distribution<size_t> pick(0, jsonPieces().size() - 1);
    std::uniform_int_distribution<int> count(1, 12);
    std::uniform_int_distribution<int> mutations(0, 2);
    int accepted = 0;
    int samples = 0;
    const auto expectSame = [&](const std::string& utf8) {
        const auto text = MossGridDiagnosticsText::fromUtf8(utf8);
        // The expected answer is computed on the text after a round trip through ICU, so broken
        // UTF-8 has already been replaced before either side sees it. accept() returns false on a
        // parse error instead of throwing.
        const bool expected = nlohmann::json::accept(MossGridDiagnosticsText::toUtf8(text));
        ++samples;
        // Counts the accepted samples for the balance check at the end.
        accepted += expected;
        // The checker takes the UTF-16 buffer and its length, so NUL units inside the text are
        // checked like any other unit.
        ASSERT_EQ(mossGridIsJsonText(text.getBuffer(), text.length()), expected) << ::testing::PrintToString(utf8);
    };
    for (int sample = 0; sample < 30000 / sampleScale; ++sample) {
        std::string soup;
        for (int index = count(random); index > 0; --index)
            soup += jsonPieces()[pick(random)];
        expectSame(soup);
        std::string value = randomJson(random, 0);
        // The empty check keeps the random position in range.
        for (int index = mutations(random); index > 0 && !value.empty(); --index) {
            const size_t at = std::uniform_int_distribution<size_t>(0, value.size() - 1)(random);
            value.insert(at, jsonPieces()[pick(random)]);
        }
        expectSame(value);
        expectSame("[" + value + "]");
        // A failed ASSERT inside the lambda returns only from the lambda, so this stops the loop
        // after the first mismatch.
        if (HasFatalFailure()) return;
    }
    // The library takes a NUL after the value for the end of the text, and nowhere else.
    for (const char* text : {"[1]", "{}", "6", "[1", "[1,", "\"a", ""}) {
        // NUL is placed directly after the value and after a space, followed by nothing, a space
        // or other characters, so the library's handling of an embedded NUL is compared in each
        // case.
        for (const char* after : {"", " ", "x", "\"", "]"}) {
            expectSame(std::string(text) + std::string(1, '\0') + after);
            expectSame(std::string(text) + " " + std::string(1, '\0') + after);
        }
    }
    // Nesting deeper than any recursion would take.
    expectSame(std::string(100000, '[') + std::string(100000, ']'));
    // One closing bracket short, so the text ends with the outermost array still open.
    expectSame(std::string(100000, '[') + std::string(99999, ']'));
    // The samples reach both answers.
    EXPECT_GT(accepted, samples / 10);
    // Together with the lower bound, this requires between a tenth and nine tenths of the samples
    // to be accepted, so neither answer is left untested.
    EXPECT_LT(accepted, samples * 9 / 10);
}

} // namespace
} // namespace mossgrid
