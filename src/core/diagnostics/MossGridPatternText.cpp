/*
 * Builds, once per process, the tables the linear pattern search reads. ICU character classes
 * become bit sets indexed by basic-plane unit. Each non-ASCII unit whose case folding holds an
 * ASCII letter maps to that folding through a one-byte slot. Characters beyond 0xFFFF are answered
 * by frozen ICU sets kept beside the bit sets.
 */
#include "diagnostics/MossGridPatternText.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace mossgrid {
namespace {

// Range ends are clipped to 0xFFFF. A range that starts beyond the basic plane gives first > last
// and adds nothing.
void addBasicPlane(UnitSet& units, const icu::UnicodeSet& set) {
    for (int32_t range = 0; range < set.getRangeCount(); ++range) {
        const UChar32 first = set.getRangeStart(range);
        const UChar32 last = std::min<UChar32>(set.getRangeEnd(range), 0xFFFF);
        for (UChar32 c = first; c <= last; ++c)
            units.set(static_cast<size_t>(c));
    }
}

icu::UnicodeSet frozenSet(const char16_t* expression) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(expression), status);
    set.freeze();
    return set;
}

UnitSet basicPlaneOf(const icu::UnicodeSet& set) {
    UnitSet units;
    addBasicPlane(units, set);
    return units;
}

// A bracket expression of a pattern compiled with the case-insensitive flag: ICU adds every
// character that folds to a member, such as the long s and the Kelvin sign.
UnitSet caseInsensitiveClass(const char16_t* expression) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(expression), status);
    // Case closure can add multi-unit strings, such as a full folding. These are removed because a
    // unit set records single units only.
    set.closeOver(USET_CASE_INSENSITIVE);
    set.removeAllStrings();
    return basicPlaneOf(set);
}

bool hasAsciiLetter(const icu::UnicodeString& text) {
    for (int32_t index = 0; index < text.length(); ++index) {
        const char16_t unit = text.charAt(index);
        if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')) return true;
    }
    return false;
}

// Only characters whose case folding changes them can fold into ASCII; none lies beyond the
// basic plane.
std::vector<std::pair<char16_t, std::u16string>> foldingsToAsciiLetters() {
    const icu::UnicodeSet changing = frozenSet(u"[:Changes_When_Casefolded:]");
    std::vector<std::pair<char16_t, std::u16string>> foldings;
    for (int32_t range = 0; range < changing.getRangeCount(); ++range) {
        for (UChar32 c = changing.getRangeStart(range); c <= changing.getRangeEnd(range) && c <= 0xFFFF; ++c) {
            // ASCII units are skipped, so only units from 0x80 to 0xFFFF are collected.
            if (c < 0x80) continue;
            icu::UnicodeString folded(c);
            folded.foldCase();
            const UChar32 simple = u_foldCase(c, U_FOLD_CASE_DEFAULT);
            const bool simpleIsAsciiLetter = (simple >= 'a' && simple <= 'z') || (simple >= 'A' && simple <= 'Z');
            // A unit is kept if its full folding holds an ASCII letter, as "ss" for ß does, or if
            // its simple folding is an ASCII letter, as 'k' is for the Kelvin sign.
            if (hasAsciiLetter(folded) || simpleIsAsciiLetter)
                foldings.emplace_back(static_cast<char16_t>(c), std::u16string(folded.getBuffer(), folded.length()));
        }
    }
    return foldings;
}

} // namespace

MossGridPatternTables::MossGridPatternTables()
    : foldings(foldingsToAsciiLetters()), foldingSlots(0x10000, 0),
      space(basicPlaneOf(frozenSet(u"[\\p{WhiteSpace}]"))), emailLocal(caseInsensitiveClass(u"[A-Z0-9._%+\\-]")),
      emailDomain(caseInsensitiveClass(u"[A-Z0-9.\\-]")), emailLetter(caseInsensitiveClass(u"[A-Z]")),
      token(caseInsensitiveClass(u"[a-z0-9+/=._~\\-]")), beforePath(caseInsensitiveClass(u"[A-Za-z0-9:/]")),
      // ICU's word characters and the characters its word boundaries look past.
      wordBeyond(frozenSet(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]")),
      extendOrFormatBeyond(frozenSet(u"[[:Grapheme_Extend:][:Cf:]]")) {
    // A slot is a uint8_t where 0 means none, so only the first 255 foldings get slots. Later ones
    // get no slot and no foldsToAsciiLetter bit, so folding() returns empty for them. Slot 0 of
    // firstFoldedUnits stays 0.
    for (size_t index = 0; index < foldings.size() && index < 255; ++index) {
        foldingSlots[foldings[index].first] = static_cast<uint8_t>(index + 1);
        if (!foldings[index].second.empty()) firstFoldedUnits[index + 1] = foldings[index].second.front();
        foldsToAsciiLetter.set(foldings[index].first);
    }
    // These are filled here, not in the initializer list, because word and extendOrFormat are
    // declared before the ICU sets they are built from. In the initializer list they would read
    // sets not yet constructed.
    word = basicPlaneOf(wordBeyond);
    extendOrFormat = basicPlaneOf(extendOrFormatBeyond);
}

// The tables are built on the first call. C++ makes this static initialization thread-safe.
const MossGridPatternTables& mossGridPatternTables() {
    static const MossGridPatternTables tables;
    return tables;
}

} // namespace mossgrid
