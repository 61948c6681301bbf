// The journal's text helpers take shortcuts through ASCII and through characters that stand
// alone; whatever the text, they must give what ICU's own conversion and character boundaries
// give.
#include "diagnostics/MossGridDiagnosticsText.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int sampleScale = 4;
#else
constexpr int sampleScale = 1;
#endif

// Pieces around which the rules of character boundaries or of UTF-8 decoding do something:
// line ends, controls, combining marks, joiners, emoji sequences, regional indicators, Hangul
// jamo, prepended and spacing marks, conjuncts, surrogates alone, and broken UTF-8.
const std::vector<std::string>& pieces() {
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
    return all;
}

std::string randomText(std::mt19937& random) {
    std::uniform_int_distribution<size_t> pick(0, pieces().size() - 1);
    std::uniform_int_distribution<int> count(0, 24);
    std::string text;
    for (int index = count(random); index > 0; --index)
        text += pieces()[pick(random)];
    return text;
}

TEST(MossGridDiagnosticsText, ConvertsFromUtf8AsIcuDoes) {
    std::mt19937 random(11);
    for (int sample = 0; sample < 40000 / sampleScale; ++sample) {
        const std::string text = randomText(random);
        const auto expected = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
        ASSERT_EQ(MossGridDiagnosticsText::fromUtf8(text), expected) << testing::PrintToString(text);
    }
}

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
        for (int32_t boundary = characters->next(); boundary != icu::BreakIterator::DONE; boundary = characters->next())
            boundaries.push_back(boundary);
        ASSERT_EQ(MossGridDiagnosticsText::characterCount(text), int64_t(boundaries.size()))
            << testing::PrintToString(utf8);
        for (size_t count = 0; count <= boundaries.size() + 1; ++count) {
            const size_t taken = std::min(count, boundaries.size());
            const int32_t expected = taken == 0 ? 0 : boundaries[taken - 1];
            ASSERT_EQ(MossGridDiagnosticsText::characterPrefixEnd(text, int64_t(count)), expected)
                << testing::PrintToString(utf8) << " cut to " << count;
        }
    }
}

} // namespace
} // namespace mossgrid
