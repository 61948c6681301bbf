#pragma once

// What the linear pattern search reads texts with: ICU's character classes as tables, and a
// view of a text with the questions the patterns ask of it, answered as ICU answers them.
#include "diagnostics/MossGridUnitScan.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mossgrid {

using MossGridUnitScan::NeedleMap;
using MossGridUnitScan::UnitNeedles;
using MossGridUnitScan::UnitSet;

struct MossGridPatternTables {
    MossGridPatternTables();

    // Units outside ASCII whose full case folding holds ASCII letters (ß, ſ, K, ligatures...),
    // with that folding.
    std::vector<std::pair<char16_t, std::u16string>> foldings;
    std::vector<uint8_t> foldingSlots; // per unit, 1 + its place among the foldings, or 0
    // Per slot, the first unit of the folding, or 0: the letter a folded unit begins with is
    // asked at every start, and read here without going through the folding's text.
    std::array<char16_t, 256> firstFoldedUnits{};
    UnitSet foldsToAsciiLetter;
    UnitSet space;          // \s
    UnitSet emailLocal;     // [A-Z0-9._%+\-] without regard to case
    UnitSet emailDomain;    // [A-Z0-9.\-] without regard to case
    UnitSet emailLetter;    // [A-Z] without regard to case
    UnitSet token;          // [a-z0-9+/=._~\-] without regard to case
    UnitSet beforePath;     // [A-Za-z0-9:/] without regard to case
    UnitSet word;           // \w in the basic plane
    UnitSet extendOrFormat; // skipped by \b, in the basic plane
    icu::UnicodeSet wordBeyond;
    icu::UnicodeSet extendOrFormatBeyond;

    std::u16string_view folding(char16_t unit) const {
        const uint8_t slot = foldingSlots[unit];
        return slot == 0 ? std::u16string_view() : std::u16string_view(foldings[slot - 1].second);
    }
    char16_t firstFolded(char16_t unit) const { return firstFoldedUnits[foldingSlots[unit]]; }
    bool isWord(UChar32 c) const { return c <= 0xFFFF ? word[static_cast<size_t>(c)] : wordBeyond.contains(c); }
    bool isExtendOrFormat(UChar32 c) const {
        return c <= 0xFFFF ? extendOrFormat[static_cast<size_t>(c)] : extendOrFormatBeyond.contains(c);
    }
};

const MossGridPatternTables& mossGridPatternTables();

// The thread's ICU matcher for a pattern, for the starts that the linear search leaves to ICU,
// or none if the pattern did not compile.
icu::RegexMatcher* mossGridAttemptMatcher(size_t pattern);
struct MossGridPatternMatch;
MossGridPatternMatch mossGridCurrentMatch(const icu::RegexMatcher& matcher);

inline char16_t mossGridAsciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit; }

// ASCII units, letters in either case, that may begin a match. When the set holds letters,
// units outside ASCII count too if they fold into one of its letters.
class MossGridAsciiUnits {
public:
    constexpr explicit MossGridAsciiUnits(std::string_view units) {
        for (const char unit : units) {
            members_[static_cast<unsigned char>(unit)] = true;
            if (unit >= 'a' && unit <= 'z') {
                members_[static_cast<unsigned char>(unit - 'a' + 'A')] = true;
                holdsLetters_ = true;
            }
        }
        size_t count = 0;
        for (char16_t unit = 0; unit < 0x80; ++unit) {
            if (members_[unit] && count < listed_.size()) listed_[count++] = unit;
        }
        listedCount_ = count;
    }
    constexpr bool contains(char16_t unit) const { return unit < 0x80 && members_[unit]; }
    constexpr bool holdsLetters() const { return holdsLetters_; }
    // The units to stop at when looking for a member: beyond ASCII, those that fold into
    // letters, when one of them folds first into a letter of the set.
    template <typename Foldings>
    UnitNeedles needles(const Foldings& foldings, const UnitSet& foldsToAsciiLetter) const {
        bool foldsIntoMember = false;
        for (const auto& folding : foldings) {
            const char16_t first = folding.second.empty() ? 0 : folding.second.front();
            foldsIntoMember = foldsIntoMember || (first < 0x80 && members_[first]);
        }
        return UnitNeedles(std::u16string_view(listed_.data(), listedCount_), foldsIntoMember, &foldsToAsciiLetter);
    }

private:
    std::array<bool, 128> members_{};
    bool holdsLetters_ = false;
    std::array<char16_t, 16> listed_{};
    size_t listedCount_ = 0;
};

// The text being searched.
struct MossGridPatternText {
    const char16_t* units;
    int32_t length;
    const MossGridPatternTables& classes;

    char16_t at(int32_t index) const { return units[index]; }
    bool isSpace(int32_t index) const { return index < length && classes.space[units[index]]; }
    bool isIn(int32_t index, const UnitSet& set) const { return index < length && set[units[index]]; }

    // Whether the unit is in the set, or folds to a letter of the set first.
    bool isOneOf(int32_t index, const MossGridAsciiUnits& set) const {
        const char16_t unit = units[index];
        if (unit < 0x80) return set.contains(unit);
        if (!set.holdsLetters()) return false;
        const char16_t first = classes.firstFolded(unit);
        return first != 0 && set.contains(first);
    }

    // The lower-case ASCII letter that the character at the index folds to first, or 0.
    char16_t firstLetterAt(int32_t index) const {
        char16_t unit = units[index];
        if (unit >= 0x80) unit = classes.firstFolded(unit);
        unit = mossGridAsciiLower(unit);
        return unit >= u'a' && unit <= u'z' ? unit : 0;
    }

    bool containsAnyOf(std::u16string_view wanted) const {
        return UnitNeedles(wanted, false).next(units, 0, length) < length;
    }

    bool containsAt(int32_t index, std::u16string_view needle) const {
        if (index < 0 || index + static_cast<int32_t>(needle.size()) > length) return false;
        return std::u16string_view(units + index, needle.size()) == needle;
    }

    int32_t skipSpace(int32_t index) const {
        while (index < length && classes.space[units[index]])
            ++index;
        return index;
    }

    int32_t skipIn(int32_t index, const UnitSet& set) const {
        while (index < length && set[units[index]])
            ++index;
        return index;
    }

    // ICU's \b: the characters on either side differ in being word characters, looking past
    // combining marks and format characters before the index; never before such a character.
    bool isWordBoundary(int32_t index) const {
        // ASCII units are read directly: none is a mark or a format character.
        const auto asciiWord = [](char16_t unit) {
            return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
                   unit == u'_';
        };
        bool currentIsWord = false;
        if (index < length && units[index] < 0x80) {
            currentIsWord = asciiWord(units[index]);
        } else if (index < length) {
            UChar32 c = 0;
            U16_GET(units, 0, index, length, c);
            if (classes.isExtendOrFormat(c)) return false;
            currentIsWord = classes.isWord(c);
        }
        bool previousIsWord = false;
        if (index > 0 && units[index - 1] < 0x80) {
            previousIsWord = asciiWord(units[index - 1]);
        } else {
            for (int32_t before = index; before > 0;) {
                UChar32 c = 0;
                U16_PREV(units, 0, before, c);
                if (!classes.isExtendOrFormat(c)) {
                    previousIsWord = classes.isWord(c);
                    break;
                }
            }
        }
        return currentIsWord != previousIsWord;
    }

    // Whether a lower-case letter (Ll) stands just before an upper-case one (Lu) at the index,
    // as where camel case joins two words.
    bool isCaseChange(int32_t index) const {
        if (index <= 0 || index >= length) return false;
        if (units[index] < 0x80 && units[index - 1] < 0x80)
            return units[index] >= u'A' && units[index] <= u'Z' && units[index - 1] >= u'a' && units[index - 1] <= u'z';
        UChar32 current = 0;
        int32_t after = index;
        U16_NEXT(units, after, length, current);
        if (u_charType(current) != U_UPPERCASE_LETTER) return false;
        UChar32 previous = 0;
        int32_t before = index;
        U16_PREV(units, 0, before, previous);
        return u_charType(previous) == U_LOWERCASE_LETTER;
    }

    // Where a case-insensitive match of the lower-case ASCII literal at the index ends, or -1.
    // As in ICU, the text is compared by its full case folding, and a match may neither begin
    // nor end inside the folding of one character.
    int32_t literalEnd(int32_t index, std::string_view literal, bool* folded = nullptr) const {
        size_t compared = 0;
        while (compared < literal.size()) {
            if (index >= length) return -1;
            const char16_t unit = units[index];
            if (unit < 0x80) {
                if (mossGridAsciiLower(unit) != static_cast<char16_t>(literal[compared])) return -1;
                ++compared;
            } else {
                const auto folding = classes.folding(unit);
                if (folding.empty() || folding.size() > literal.size() - compared) return -1;
                for (const char16_t part : folding) {
                    if (part != static_cast<char16_t>(literal[compared++])) return -1;
                }
                if (folded) *folded = true;
            }
            ++index;
        }
        return index;
    }
};

} // namespace mossgrid
