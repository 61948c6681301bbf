#include "diagnostics/MossGridSanitizerPatterns.h"

#include "diagnostics/MossGridUnitScan.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <initializer_list>
#include <memory>

namespace mossgrid {
namespace {

constexpr size_t patternCount = std::size(mossGridSanitizerPatterns);

constexpr std::array<std::string_view, patternCount> literalSources = {
    R"re((?im)\b(?:set-cookie|cookie|authorization)\s*[:=]\s*[^\r\n]+)re",
    R"re((?i)\b(?:bearer|basic)\s+[a-z0-9+/=._~\-]+)re",
    R"re((?i)["']?\b(password|passwd|pwd|mot[_ -]?de[_ -]?passe|token|access[_-]?token|refresh[_-]?token|api[_-]?key|secret|session(?:id)?|csrf(?:[_-]?token)?)["']?\s*[:=]\s*(?:"[^"]*"|'[^']*'|[^\s,;&}\]]+))re",
    R"re((?i)\b[A-Z0-9._%+\-]+(?:@|%40)[A-Z0-9.\-]+\.[A-Z]{2,}\b)re",
    R"re(\beyJ[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]+\b)re",
    R"re((?i)(/(?:uploads|private)/)[^?#]*)re",
    R"re((?i)<\s*(?:!doctype|html|body|head|script|div|table|form|textarea|input)\b|\{\s*"[^"\r\n]+"\s*:)re",
    R"re((?i)(?:\b(?:https?|wss?|file|blob|data):|(?<![A-Za-z0-9:/])(?:/|\.\.?/))[^\s<>"']+)re",
};

// What the linear search asks ICU at a proposed start. Most patterns are tried as written. An
// e-mail address or a signed token is tried once per run of the characters it is made of:
// the attempt skips, without ever coming back, to the first word boundary of the run where
// the pattern can begin, and captures the match proper. Any later start in the same run would
// end on the same separator and fail the same way, so one attempt decides for the run.
constexpr std::array<std::string_view, patternCount> attemptSources = {
    literalSources[0],
    literalSources[1],
    literalSources[2],
    R"re((?i)(?>[A-Z0-9._%+\-]*?\b)([A-Z0-9._%+\-]+(?:@|%40)[A-Z0-9.\-]+\.[A-Z]{2,}\b))re",
    R"re((?>[a-zA-Z0-9_-]*?\b(?=eyJ))(eyJ[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]+\b))re",
    literalSources[5],
    literalSources[6],
    literalSources[7],
};

size_t indexOf(MossGridSanitizerPattern pattern) { return static_cast<size_t>(pattern); }

// Compiled once per process; ICU patterns may be shared between threads.
class CompiledPatterns {
public:
    explicit CompiledPatterns(const std::array<std::string_view, patternCount>& sources) {
        for (size_t index = 0; index < patternCount; ++index) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            const auto& source = sources[index];
            std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
                icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<int32_t>(source.size()))), 0,
                parseError, status));
            // A pattern that does not compile leaves its cleaning step out.
            if (U_SUCCESS(status)) patterns_[index] = std::move(compiled);
        }
    }

    const icu::RegexPattern* pattern(size_t index) const { return patterns_[index].get(); }

private:
    std::array<std::unique_ptr<icu::RegexPattern>, patternCount> patterns_;
};

const CompiledPatterns& literalPatterns() {
    static const CompiledPatterns compiled(literalSources);
    return compiled;
}

const CompiledPatterns& attemptPatterns() {
    static const CompiledPatterns compiled(attemptSources);
    return compiled;
}

// Matchers are not thread-safe, so each thread keeps one per pattern. A search never calls out
// while it holds one, so a matcher is never used twice at once.
class ThreadMatchers {
public:
    icu::RegexMatcher* matcher(const CompiledPatterns& patterns, size_t index) {
        auto& matcher = matchers_[index];
        if (!matcher && patterns.pattern(index)) {
            UErrorCode status = U_ZERO_ERROR;
            matcher.reset(patterns.pattern(index)->matcher(status));
            if (U_FAILURE(status)) {
                matcher.reset();
            } else {
                // ICU's default stack limit would end a long search with an error and leave the
                // rest of the text unsearched; the texts are bounded, so their stack is too.
                matcher->setStackLimit(0, status);
            }
        }
        return matcher.get();
    }

private:
    std::array<std::unique_ptr<icu::RegexMatcher>, patternCount> matchers_;
};

// Points a matcher at a text for one search and lets go of the text afterwards.
class BoundMatcher {
public:
    BoundMatcher(icu::RegexMatcher* matcher, const icu::UnicodeString& text) : matcher_(matcher) {
        if (matcher_) matcher_->reset(text);
    }
    ~BoundMatcher() {
        static const icu::UnicodeString empty;
        if (matcher_) matcher_->reset(empty);
    }
    BoundMatcher(const BoundMatcher&) = delete;
    BoundMatcher& operator=(const BoundMatcher&) = delete;

    icu::RegexMatcher* get() const { return matcher_; }

private:
    icu::RegexMatcher* matcher_;
};

MossGridPatternMatch currentMatch(const icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    MossGridPatternMatch match;
    match.start = matcher.start(status);
    match.end = matcher.end(status);
    if (matcher.groupCount() >= 1) {
        match.groupStart = matcher.start(1, status);
        match.groupEnd = matcher.end(1, status);
    }
    return match;
}

class LiteralSearch final : public MossGridPatternSearch {
protected:
    void find(MossGridSanitizerPattern pattern, const icu::UnicodeString& text, size_t limit,
              std::vector<MossGridPatternMatch>& matches) const override {
        thread_local ThreadMatchers matchers;
        const BoundMatcher bound(matchers.matcher(literalPatterns(), indexOf(pattern)), text);
        if (!bound.get()) return;
        UErrorCode status = U_ZERO_ERROR;
        while (matches.size() < limit && bound.get()->find(status) && U_SUCCESS(status)) {
            matches.push_back(currentMatch(*bound.get()));
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Character classes as ICU reads them.

using MossGridUnitScan::UnitSet;

void addBasicPlane(UnitSet& units, const icu::UnicodeSet& set) {
    for (int32_t range = 0; range < set.getRangeCount(); ++range) {
        const UChar32 first = set.getRangeStart(range);
        const UChar32 last = std::min<UChar32>(set.getRangeEnd(range), 0xFFFF);
        for (UChar32 c = first; c <= last; ++c)
            units.set(static_cast<size_t>(c));
    }
}

// A bracket expression of a pattern compiled with the case-insensitive flag: ICU adds every
// character that folds to a member, such as the long s and the Kelvin sign.
UnitSet caseInsensitiveClass(const char16_t* expression) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(expression), status);
    set.closeOver(USET_CASE_INSENSITIVE);
    set.removeAllStrings();
    UnitSet units;
    addBasicPlane(units, set);
    return units;
}

bool hasAsciiLetter(const icu::UnicodeString& text) {
    for (int32_t index = 0; index < text.length(); ++index) {
        const char16_t unit = text.charAt(index);
        if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z')) return true;
    }
    return false;
}

using Foldings = std::vector<std::pair<char16_t, std::u16string>>;

// Characters outside ASCII that case-insensitive matching may take for an ASCII letter of a
// pattern: their full or simple case folding contains one (ß for "ss", ſ for "s", K for "k").
// Their full foldings, sorted by unit.
Foldings foldingsToAsciiLetters() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet changing(u"[:Changes_When_Casefolded:]", status);
    Foldings foldings;
    for (int32_t range = 0; range < changing.getRangeCount(); ++range) {
        for (UChar32 c = changing.getRangeStart(range); c <= changing.getRangeEnd(range) && c <= 0xFFFF; ++c) {
            if (c < 0x80) continue;
            icu::UnicodeString folded(c);
            folded.foldCase();
            const UChar32 simple = u_foldCase(c, U_FOLD_CASE_DEFAULT);
            const bool simpleIsAsciiLetter = (simple >= 'a' && simple <= 'z') || (simple >= 'A' && simple <= 'Z');
            if (hasAsciiLetter(folded) || simpleIsAsciiLetter)
                foldings.emplace_back(static_cast<char16_t>(c), std::u16string(folded.getBuffer(), folded.length()));
        }
    }
    return foldings;
}

UnitSet unitsOf(const Foldings& foldings) {
    UnitSet units;
    for (const auto& [unit, folding] : foldings)
        units.set(unit);
    return units;
}

// For each unit of the basic plane, 1 + its place among the foldings, or 0.
std::vector<uint8_t> foldingSlots(const Foldings& foldings) {
    std::vector<uint8_t> slots(0x10000, 0);
    for (size_t index = 0; index < foldings.size() && index < 255; ++index)
        slots[foldings[index].first] = static_cast<uint8_t>(index + 1);
    return slots;
}

UnitSet whiteSpace() {
    UErrorCode status = U_ZERO_ERROR;
    UnitSet units;
    addBasicPlane(units, icu::UnicodeSet(u"[\\p{WhiteSpace}]", status));
    return units;
}

struct CharacterTables {
    Foldings foldings = foldingsToAsciiLetters();
    std::vector<uint8_t> slots = foldingSlots(foldings);
    UnitSet foldsToAsciiLetter = unitsOf(foldings);
    UnitSet space = whiteSpace(); // ICU's \s
    UnitSet emailLocal = caseInsensitiveClass(u"[A-Z0-9._%+\\-]");
    UnitSet emailDomain = caseInsensitiveClass(u"[A-Z0-9.\\-]");
    UnitSet emailLetter = caseInsensitiveClass(u"[A-Z]");

    // The full case folding of a unit that folds into ASCII letters.
    std::u16string_view folding(char16_t unit) const {
        const uint8_t slot = slots[unit];
        return slot == 0 ? std::u16string_view() : std::u16string_view(foldings[slot - 1].second);
    }
};

const CharacterTables& tables() {
    static const CharacterTables built;
    return built;
}

bool isAsciiWord(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
           unit == u'_';
}

bool isTokenUnit(char16_t unit) { return isAsciiWord(unit) || unit == u'-'; }

char16_t asciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit; }

// ASCII units, letters in either case, that may begin a match. When the set holds letters,
// units outside ASCII count too if ICU may fold them into ASCII letters.
using MossGridUnitScan::UnitNeedles;

class AsciiUnits {
public:
    constexpr explicit AsciiUnits(std::string_view units) {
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
    // The units to stop at when looking for a member: beyond ASCII, those that fold into letters.
    UnitNeedles needles(const UnitSet& foldsToAsciiLetter) const {
        return UnitNeedles(std::u16string_view(listed_.data(), listedCount_), holdsLetters_, &foldsToAsciiLetter);
    }

private:
    std::array<bool, 128> members_{};
    bool holdsLetters_ = false;
    std::array<char16_t, 16> listed_{};
    size_t listedCount_ = 0;
};

// The text being searched, with the tables at hand.
struct Text {
    const char16_t* units;
    int32_t length;
    const CharacterTables& classes;

    char16_t at(int32_t index) const { return units[index]; }
    bool isSpace(int32_t index) const { return index < length && classes.space[units[index]]; }
    bool mayFoldToAscii(int32_t index) const { return classes.foldsToAsciiLetter[units[index]]; }

    // Whether the unit is in the set, or folds to a letter of the set first.
    bool isOneOf(int32_t index, const AsciiUnits& set) const {
        const char16_t unit = units[index];
        if (unit < 0x80) return set.contains(unit);
        if (!set.holdsLetters()) return false;
        const auto folded = classes.folding(unit);
        return !folded.empty() && set.contains(folded.front());
    }

    bool containsAnyOf(std::u16string_view wanted) const {
        return UnitNeedles(wanted, false).next(units, 0, length) < length;
    }

    bool containsAt(int32_t index, std::u16string_view needle) const {
        if (index + static_cast<int32_t>(needle.size()) > length) return false;
        return std::u16string_view(units + index, needle.size()) == needle;
    }

    int32_t skipSpaceForward(int32_t index) const {
        while (index < length && classes.space[units[index]])
            ++index;
        return index;
    }

    // Whether the unit at the index is ASCII; the text's edges count as such.
    bool isAsciiAt(int32_t index) const { return index < 0 || index >= length || units[index] < 0x80; }

    // Whether ICU may see a word boundary at the index; exact when both sides are ASCII.
    bool mayBeWordBoundary(int32_t index) const {
        if (index >= length) return index > 0 && (units[index - 1] >= 0x80 || isAsciiWord(units[index - 1]));
        const char16_t unit = units[index];
        if (unit >= 0x80) return true;
        if (index == 0) return isAsciiWord(unit);
        const char16_t previous = units[index - 1];
        if (previous >= 0x80) return true;
        return isAsciiWord(previous) != isAsciiWord(unit);
    }

    // How a case-insensitive literal compares with the text at an index: it does not match, it
    // matches unit for unit in ASCII (ending at `end`), or it matches through case folding,
    // which ICU may still see otherwise.
    struct LiteralLook {
        enum Kind { no, exact, folded } kind = no;
        int32_t end = 0;
    };

    // Compares a lower-case ASCII literal with the text's full case folding; as in ICU, a
    // match may not end inside the folding of one character.
    LiteralLook lookAt(int32_t index, std::string_view literal) const {
        LiteralLook look{LiteralLook::exact, index};
        size_t compared = 0;
        while (compared < literal.size()) {
            if (look.end >= length) return {};
            const char16_t unit = units[look.end];
            if (unit < 0x80) {
                if (asciiLower(unit) != static_cast<char16_t>(literal[compared])) return {};
                ++compared;
            } else {
                const auto folding = classes.folding(unit);
                if (folding.empty() || folding.size() > literal.size() - compared) return {};
                for (const char16_t folded : folding) {
                    if (folded != static_cast<char16_t>(literal[compared++])) return {};
                }
                look.kind = LiteralLook::folded;
            }
            ++look.end;
        }
        return look;
    }

    bool mayStartWith(int32_t index, std::string_view literal) const {
        return lookAt(index, literal).kind != LiteralLook::no;
    }

    // The lower-case ASCII letter that the character at the index folds to first, or 0.
    char16_t firstLetterAt(int32_t index) const {
        char16_t unit = units[index];
        if (unit >= 0x80) {
            const auto folding = classes.folding(unit);
            unit = folding.empty() ? 0 : folding.front();
        }
        unit = asciiLower(unit);
        return unit >= u'a' && unit <= u'z' ? unit : 0;
    }
};

// What a quick look at a position tells: no match starts there, ICU must decide, or the match
// is known and ends at `end`.
struct StartVerdict {
    enum Kind { nothing, ask, known } kind = nothing;
    MossGridPatternMatch match;

    static StartVerdict none() { return {}; }
    static StartVerdict askIcu() { return {ask, {}}; }
    static StartVerdict matching(const MossGridPatternMatch& match) { return {known, match}; }
    static StartVerdict spanning(int32_t start, int32_t end) { return {known, {start, end, -1, -1}}; }
};

// The same for a run of characters, whose match may begin further in.
struct RunVerdict {
    enum Kind { nothing, ask, known } kind = nothing;
    int32_t start = 0;
    int32_t end = 0;

    static RunVerdict none() { return {}; }
    static RunVerdict askIcu() { return {ask, 0, 0}; }
    static RunVerdict matching(int32_t start, int32_t end) { return {known, start, end}; }
};

// One search of the linear kind: proposes starts, asks ICU, collects the matches. ICU sees
// the text only once a start is proposed, so a text without candidates costs nothing more.
class LinearScan {
public:
    LinearScan(const icu::UnicodeString& input, const Text& text, size_t pattern, size_t limit,
               std::vector<MossGridPatternMatch>& matches)
        : input_(input), text_(text), pattern_(pattern), limit_(limit), matches_(matches) {}
    ~LinearScan() {
        static const icu::UnicodeString empty;
        if (attempt_) attempt_->reset(empty);
    }
    LinearScan(const LinearScan&) = delete;
    LinearScan& operator=(const LinearScan&) = delete;

    bool full() const { return matches_.size() >= limit_; }
    int32_t lastEnd() const { return matches_.back().end; }

    // Asks ICU for a match starting exactly at the index, and keeps it.
    bool tryAt(int32_t index) {
        if (!lookingAt(index)) return false;
        matches_.push_back(currentMatch(*attempt_));
        return true;
    }

    // The same for the run-wise attempts, whose first group is the match proper.
    bool tryRunAt(int32_t index) {
        if (!lookingAt(index)) return false;
        const MossGridPatternMatch attempt = currentMatch(*attempt_);
        matches_.push_back({attempt.groupStart, attempt.groupEnd, -1, -1});
        return true;
    }

    // Tries every position whose unit is in the set and where the predicate allows a start.
    template <typename MayStart> void everywhere(const AsciiUnits& firstUnits, MayStart mayStart) {
        const UnitNeedles needles = firstUnits.needles(text_.classes.foldsToAsciiLetter);
        for (int32_t index = needles.next(text_.units, 0, text_.length); index < text_.length && !full();) {
            if (text_.isOneOf(index, firstUnits) && mayStart(index) && tryAt(index)) {
                index = std::max(lastEnd(), index + 1);
            } else {
                ++index;
            }
            index = needles.next(text_.units, index, text_.length);
        }
    }

    // The same where a quick look can also tell the whole match: ICU is asked only when the
    // look cannot be sure, for instance next to characters outside ASCII.
    template <typename Decide> void everywhereDeciding(const AsciiUnits& firstUnits, Decide decide) {
        const UnitNeedles needles = firstUnits.needles(text_.classes.foldsToAsciiLetter);
        for (int32_t index = needles.next(text_.units, 0, text_.length); index < text_.length && !full();) {
            const StartVerdict verdict = text_.isOneOf(index, firstUnits) ? decide(index) : StartVerdict::none();
            if (verdict.kind == StartVerdict::known) {
                matches_.push_back(verdict.match);
                index = verdict.match.end;
            } else if (verdict.kind == StartVerdict::ask && tryAt(index)) {
                index = std::max(lastEnd(), index + 1);
            } else {
                ++index;
            }
            index = needles.next(text_.units, index, text_.length);
        }
    }

    // For patterns whose match holds a name, optional white space and then ":" or "=": every
    // start lies at most `reach` units before the white space in front of such a separator.
    // Separators are visited left to right and each position is tried at most once, so the
    // starts are tried in the order ICU's find loop would reach them.
    template <typename SeparatorAllows, typename Decide>
    void beforeSeparators(int32_t reach, const AsciiUnits& nameEnds, SeparatorAllows separatorAllows, Decide decide) {
        int32_t searchFrom = 0;
        int32_t tried = 0;
        static constexpr UnitNeedles separators(u":=", false);
        for (int32_t separator = separators.next(text_.units, 0, text_.length); separator < text_.length && !full();
             separator = separators.next(text_.units, separator + 1, text_.length)) {
            int32_t nameEnd = separator;
            while (nameEnd > searchFrom && text_.isSpace(nameEnd - 1))
                --nameEnd;
            if (nameEnd <= searchFrom || !text_.isOneOf(nameEnd - 1, nameEnds) || !separatorAllows(separator)) continue;
            bool matched = false;
            for (int32_t start = std::max({nameEnd - reach, tried, searchFrom}); start < nameEnd; ++start) {
                const StartVerdict verdict = decide(start);
                if (verdict.kind == StartVerdict::known) matches_.push_back(verdict.match);
                if (verdict.kind == StartVerdict::known || (verdict.kind == StartVerdict::ask && tryAt(start))) {
                    matched = true;
                    break;
                }
            }
            tried = nameEnd;
            if (matched) {
                searchFrom = lastEnd();
                tried = std::max(tried, searchFrom);
                separator = std::max(separator, searchFrom - 1);
            }
        }
    }

    // For patterns made of one run of a character class up to a separator: a run that cannot
    // hold a match is passed over whole, and a run that can is tried once from its start.
    // The judge may also tell the match itself, or that the run holds none.
    template <typename InRun, typename JudgeRun> void runs(InRun inRun, JudgeRun judgeRun) {
        int32_t index = 0;
        while (index < text_.length && !full()) {
            if (!inRun(text_.at(index))) {
                ++index;
                continue;
            }
            int32_t end = index;
            while (end < text_.length && inRun(text_.at(end)))
                ++end;
            const RunVerdict verdict = judgeRun(index, end);
            if (verdict.kind == RunVerdict::known) {
                matches_.push_back({verdict.start, verdict.end, -1, -1});
                index = verdict.end;
            } else if (verdict.kind == RunVerdict::ask && tryRunAt(index)) {
                index = lastEnd();
            } else {
                index = end;
            }
        }
    }

private:
    bool lookingAt(int32_t index) {
        if (!attempt_) {
            thread_local ThreadMatchers matchers;
            attempt_ = matchers.matcher(attemptPatterns(), pattern_);
            // A pattern that does not compile finds nothing.
            if (!attempt_) return false;
            attempt_->reset(input_);
        }
        UErrorCode status = U_ZERO_ERROR;
        return attempt_->lookingAt(index, status) && U_SUCCESS(status);
    }

    const icu::UnicodeString& input_;
    const Text& text_;
    size_t pattern_;
    size_t limit_;
    std::vector<MossGridPatternMatch>& matches_;
    icu::RegexMatcher* attempt_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Where each pattern may start.

constexpr AsciiUnits separatorLetters("en");
constexpr AsciiUnits credentialHeaderStarts("sca");

void findCredentialHeaders(const Text& text, LinearScan& scan) {
    const auto nameMayEndAt = [&](int32_t index, std::string_view name) {
        const auto look = text.lookAt(index, name);
        if (look.kind != Text::LiteralLook::exact) return look.kind == Text::LiteralLook::folded;
        const int32_t separator = text.skipSpaceForward(look.end);
        return separator < text.length && (text.at(separator) == u':' || text.at(separator) == u'=');
    };
    const auto mayStart = [&](int32_t index) {
        if (!text.isOneOf(index, credentialHeaderStarts) || !text.mayBeWordBoundary(index)) return false;
        switch (text.firstLetterAt(index)) {
        case u's':
            return nameMayEndAt(index, "set-cookie");
        case u'c':
            return nameMayEndAt(index, "cookie");
        case u'a':
            return nameMayEndAt(index, "authorization");
        default:
            return false;
        }
    };
    // "authorization" is the longest name.
    scan.beforeSeparators(
        14, separatorLetters, [](int32_t) { return true; },
        [&](int32_t index) { return mayStart(index) ? StartVerdict::askIcu() : StartVerdict::none(); });
}

constexpr AsciiUnits authenticationSchemeStarts("b");

void findAuthenticationSchemes(const Text& text, LinearScan& scan) {
    scan.everywhere(authenticationSchemeStarts, [&](int32_t index) {
        if (!text.mayBeWordBoundary(index)) return false;
        for (const auto name : {std::string_view("bearer"), std::string_view("basic")}) {
            const auto look = text.lookAt(index, name);
            if (look.kind == Text::LiteralLook::folded ||
                (look.kind == Text::LiteralLook::exact && text.isSpace(look.end)))
                return true;
        }
        return false;
    });
}

constexpr AsciiUnits secretNameStarts("pmtarsc");
constexpr AsciiUnits secretNameEnds("denytf\"'");

bool mayStartSecretName(const Text& text, int32_t index) {
    if (index >= text.length || !text.isOneOf(index, secretNameStarts) || !text.mayBeWordBoundary(index)) return false;
    switch (text.firstLetterAt(index)) {
    case u'p':
        return text.mayStartWith(index, "passw") || text.mayStartWith(index, "pwd");
    case u'm':
        return text.mayStartWith(index, "mot");
    case u't':
        return text.mayStartWith(index, "token");
    case u'a':
        return text.mayStartWith(index, "access") || text.mayStartWith(index, "api");
    case u'r':
        return text.mayStartWith(index, "refresh");
    case u's':
        return text.mayStartWith(index, "secret") || text.mayStartWith(index, "session");
    case u'c':
        return text.mayStartWith(index, "csrf");
    default:
        return false;
    }
}

// How an ASCII literal compares with the text: no, yes, or not sure because of a character
// outside ASCII, which case folding may turn into letters.
enum class AsciiComparison { different, equal, unsure };

AsciiComparison compareAscii(const Text& text, int32_t index, std::string_view literal) {
    for (const char expected : literal) {
        if (index >= text.length) return AsciiComparison::different;
        const char16_t unit = text.at(index++);
        if (unit >= 0x80) return AsciiComparison::unsure;
        if (asciiLower(unit) != static_cast<char16_t>(expected)) return AsciiComparison::different;
    }
    return AsciiComparison::equal;
}

// The ends of the secret names that match at the index, in the order ICU tries them.
// Nothing when a character outside ASCII leaves it to ICU.
std::optional<std::vector<int32_t>> asciiSecretNameEnds(const Text& text, int32_t index) {
    std::vector<int32_t> ends;
    bool unsure = false;
    // Follows literals and optional separators; -1 once a part does not match.
    const auto follow = [&](int32_t at, std::initializer_list<std::string_view> parts, std::u16string_view separators) {
        bool first = true;
        for (const auto part : parts) {
            if (!first && at >= 0 && at < text.length && separators.find(text.at(at)) != std::u16string_view::npos)
                ++at;
            first = false;
            if (at < 0) return -1;
            const auto comparison = compareAscii(text, at, part);
            if (comparison == AsciiComparison::unsure) unsure = true;
            if (comparison != AsciiComparison::equal) return -1;
            at += static_cast<int32_t>(part.size());
        }
        return at;
    };
    const auto add = [&](int32_t end) {
        if (end >= 0) ends.push_back(end);
    };
    add(follow(index, {"password"}, u""));
    add(follow(index, {"passwd"}, u""));
    add(follow(index, {"pwd"}, u""));
    add(follow(index, {"mot", "de", "passe"}, u"_ -"));
    add(follow(index, {"token"}, u""));
    add(follow(index, {"access", "token"}, u"_-"));
    add(follow(index, {"refresh", "token"}, u"_-"));
    add(follow(index, {"api", "key"}, u"_-"));
    add(follow(index, {"secret"}, u""));
    add(follow(index, {"session", "id"}, u""));
    add(follow(index, {"session"}, u""));
    add(follow(index, {"csrf", "token"}, u"_-"));
    add(follow(index, {"csrf"}, u""));
    if (unsure) return std::nullopt;
    return ends;
}

// After a secret's name: a quote, white space, ":" or "=", white space, then a value in
// double quotes, in single quotes, or up to white space or , ; & } ]. Its end, or -1.
int32_t secretValueEnd(const Text& text, int32_t nameEnd) {
    int32_t at = nameEnd;
    if (at < text.length && (text.at(at) == u'"' || text.at(at) == u'\'')) ++at;
    at = text.skipSpaceForward(at);
    if (at >= text.length || (text.at(at) != u':' && text.at(at) != u'=')) return -1;
    const int32_t value = text.skipSpaceForward(at + 1);
    if (value >= text.length) return -1;
    const char16_t opening = text.at(value);
    if (opening == u'"' || opening == u'\'') {
        const char16_t* close = std::find(text.units + value + 1, text.units + text.length, opening);
        if (close != text.units + text.length) return static_cast<int32_t>(close - text.units) + 1;
    }
    static constexpr std::u16string_view stops = u",;&}]";
    int32_t end = value;
    while (end < text.length && !text.isSpace(end) && stops.find(text.at(end)) == std::u16string_view::npos)
        ++end;
    return end > value ? end : -1;
}

// The match ICU would find at the index, worked out where the name is plain ASCII.
StartVerdict secretStart(const Text& text, int32_t index) {
    const char16_t unit = text.at(index);
    const int32_t name = unit == u'"' || unit == u'\'' ? index + 1 : index;
    if (!mayStartSecretName(text, name)) return StartVerdict::none();
    // A boundary after a quote is certain; before a name it depends on the unit in front.
    if (name == index && !text.isAsciiAt(index - 1)) return StartVerdict::askIcu();
    const auto ends = asciiSecretNameEnds(text, name);
    if (!ends) return StartVerdict::askIcu();
    for (const int32_t nameEnd : *ends) {
        if (const int32_t end = secretValueEnd(text, nameEnd); end >= 0)
            return StartVerdict::matching({index, end, name, nameEnd});
    }
    return StartVerdict::none();
}

void findNamedSecrets(const Text& text, LinearScan& scan) {
    // A value begins after the white space, with anything but a space or , ; & } ].
    const auto separatorAllows = [&](int32_t separator) {
        const int32_t value = text.skipSpaceForward(separator + 1);
        if (value >= text.length) return false;
        return std::u16string_view(u",;&}]").find(text.at(value)) == std::u16string_view::npos;
    };
    // A quote, a name of at most 13 units ("refresh_token"), a quote.
    scan.beforeSeparators(16, secretNameEnds, separatorAllows, [&](int32_t index) { return secretStart(text, index); });
}

// The domain of an address: domain characters, a dot and two letters somewhere after the first.
bool mayHoldDomain(const Text& text, int32_t start) {
    for (int32_t index = start; index < text.length && text.classes.emailDomain[text.at(index)]; ++index) {
        if (text.at(index) == u'.' && index > start && index + 2 < text.length &&
            text.classes.emailLetter[text.at(index + 1)] && text.classes.emailLetter[text.at(index + 2)])
            return true;
    }
    return false;
}

bool isAsciiLetter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }
bool isAsciiDomainUnit(char16_t unit) {
    return isAsciiLetter(unit) || (unit >= u'0' && unit <= u'9') || unit == u'.' || unit == u'-';
}

// Where the domain of an address that starts at `start` ends, as ICU's backtracking finds it:
// the rightmost dot followed by two letters or more and a word boundary. -1 when there is
// none; nothing when a character outside ASCII leaves it to ICU.
std::optional<int32_t> asciiDomainEnd(const Text& text, int32_t start) {
    int32_t domainEnd = start;
    while (domainEnd < text.length && isAsciiDomainUnit(text.at(domainEnd)))
        ++domainEnd;
    if (!text.isAsciiAt(domainEnd)) return std::nullopt;
    for (int32_t dot = domainEnd - 1; dot > start; --dot) {
        if (text.at(dot) != u'.') continue;
        int32_t letters = dot + 1;
        while (letters < domainEnd && isAsciiLetter(text.at(letters)))
            ++letters;
        if (letters - dot - 1 >= 2 && (letters == text.length || !isAsciiWord(text.at(letters)))) return letters;
    }
    return -1;
}

// The match ICU would find from the start of a run of address characters, worked out in
// ASCII: the first word boundary of the run, then the rightmost "@" or "%40" after which a
// domain follows. Nothing when a character outside ASCII leaves it to ICU.
std::optional<RunVerdict> asciiEmailAddress(const Text& text, int32_t start, int32_t end) {
    if (!text.isAsciiAt(start - 1) || !text.isAsciiAt(end)) return std::nullopt;
    for (int32_t index = start; index < end; ++index) {
        if (text.at(index) >= 0x80) return std::nullopt;
    }
    int32_t first = start;
    while (first < end && !text.mayBeWordBoundary(first))
        ++first;
    if (first >= end) return RunVerdict::none();
    for (int32_t split = end; split > first; --split) {
        int32_t domain = 0;
        if (split == end && split < text.length && text.at(split) == u'@') {
            domain = split + 1;
        } else if (split < end && text.containsAt(split, u"%40") && split + 3 <= end) {
            domain = split + 3;
        } else {
            continue;
        }
        const auto domainEnd = asciiDomainEnd(text, domain);
        if (!domainEnd) return std::nullopt;
        if (*domainEnd >= 0) return RunVerdict::matching(first, *domainEnd);
    }
    return RunVerdict::none();
}

void findEmailAddresses(const Text& text, LinearScan& scan) {
    if (!text.containsAnyOf(u"@%")) return;
    const auto& local = text.classes.emailLocal;
    scan.runs([&](char16_t unit) { return local[unit]; },
              [&](int32_t start, int32_t end) {
                  // The at sign ends the run; "%40" lies inside it.
                  bool mayMatch = end < text.length && text.at(end) == u'@' && mayHoldDomain(text, end + 1);
                  for (int32_t index = start + 1; index < end && !mayMatch; ++index) {
                      mayMatch =
                          text.at(index) == u'%' && text.containsAt(index, u"%40") && mayHoldDomain(text, index + 3);
                  }
                  if (!mayMatch) return RunVerdict::none();
                  return asciiEmailAddress(text, start, end).value_or(RunVerdict::askIcu());
              });
}

// The match ICU would find from the start of a run of token characters: the first "eyJ" at a
// word boundary, the run, a dot, a run, a dot, and the longest run that ends at a word
// boundary. Nothing when a character outside ASCII leaves a boundary to ICU.
std::optional<RunVerdict> asciiSignedToken(const Text& text, int32_t start, int32_t end) {
    const auto runEnd = [&](int32_t index) {
        while (index < text.length && isTokenUnit(text.at(index)))
            ++index;
        return index;
    };
    if (!text.isAsciiAt(start - 1)) return std::nullopt;
    int32_t header = start;
    while (header + 3 <= end && !(text.mayBeWordBoundary(header) && text.containsAt(header, u"eyJ")))
        ++header;
    if (header + 3 > end || end <= header + 3 || end >= text.length || text.at(end) != u'.') return RunVerdict::none();
    const int32_t second = runEnd(end + 1);
    if (second == end + 1 || second >= text.length || text.at(second) != u'.') return RunVerdict::none();
    const int32_t third = runEnd(second + 1);
    if (third == second + 1) return RunVerdict::none();
    if (!text.isAsciiAt(third)) return std::nullopt;
    for (int32_t last = third; last > second + 1; --last) {
        if (text.mayBeWordBoundary(last)) return RunVerdict::matching(header, last);
    }
    return RunVerdict::none();
}

void findSignedTokens(const Text& text, LinearScan& scan) {
    if (!text.containsAnyOf(u"J")) return;
    const auto runEnd = [&](int32_t index) {
        while (index < text.length && isTokenUnit(text.at(index)))
            ++index;
        return index;
    };
    scan.runs(isTokenUnit, [&](int32_t start, int32_t end) {
        bool hasHeader = false;
        for (int32_t index = start; index + 2 < end && !hasHeader; ++index)
            hasHeader = text.containsAt(index, u"eyJ");
        if (!hasHeader || end >= text.length || text.at(end) != u'.') return RunVerdict::none();
        const int32_t second = runEnd(end + 1);
        if (second == end + 1 || second + 1 >= text.length || text.at(second) != u'.' ||
            !isTokenUnit(text.at(second + 1)))
            return RunVerdict::none();
        return asciiSignedToken(text, start, end).value_or(RunVerdict::askIcu());
    });
}

constexpr AsciiUnits slash("/");

void findPrivatePaths(const Text& text, LinearScan& scan) {
    scan.everywhere(slash, [&](int32_t index) {
        return text.mayStartWith(index + 1, "uploads/") || text.mayStartWith(index + 1, "private/");
    });
}

constexpr AsciiUnits rawContentStarts("<{");

// An opening tag of the list: "<", white space, the name, a word boundary.
StartVerdict markupStart(const Text& text, int32_t index) {
    static constexpr std::string_view names[] = {"!doctype", "html",  "body", "head",     "script",
                                                 "div",      "table", "form", "textarea", "input"};
    static constexpr AsciiUnits nameStarts("!hbsdtfi");
    const int32_t name = text.skipSpaceForward(index + 1);
    if (name >= text.length || !text.isOneOf(name, nameStarts)) return StartVerdict::none();
    for (const auto candidate : names) {
        const auto look = text.lookAt(name, candidate);
        if (look.kind == Text::LiteralLook::no) continue;
        if (look.kind == Text::LiteralLook::folded) return StartVerdict::askIcu();
        // The boundary after the name is plain between ASCII units.
        if (look.end < text.length && text.at(look.end) >= 0x80) return StartVerdict::askIcu();
        if (text.mayBeWordBoundary(look.end)) return StartVerdict::spanning(index, look.end);
    }
    return StartVerdict::none();
}

// A JSON key: "{", white space, a quoted text on one line, white space, ":".
StartVerdict jsonKeyStart(const Text& text, int32_t index) {
    const int32_t quote = text.skipSpaceForward(index + 1);
    if (quote >= text.length || text.at(quote) != u'"') return StartVerdict::none();
    int32_t close = quote + 1;
    while (close < text.length && text.at(close) != u'"' && text.at(close) != u'\r' && text.at(close) != u'\n')
        ++close;
    if (close == quote + 1 || close >= text.length || text.at(close) != u'"') return StartVerdict::none();
    const int32_t colon = text.skipSpaceForward(close + 1);
    if (colon >= text.length || text.at(colon) != u':') return StartVerdict::none();
    return StartVerdict::spanning(index, colon + 1);
}

void findRawContent(const Text& text, LinearScan& scan) {
    scan.everywhereDeciding(rawContentStarts, [&](int32_t index) {
        return text.at(index) == u'<' ? markupStart(text, index) : jsonKeyStart(text, index);
    });
}

bool isAddressUnit(const Text& text, int32_t index) {
    if (index >= text.length || text.isSpace(index)) return false;
    const char16_t unit = text.at(index);
    return unit != u'<' && unit != u'>' && unit != u'"' && unit != u'\'';
}

// An address runs to the first white space, angle bracket or quote.
int32_t addressEnd(const Text& text, int32_t index) {
    while (isAddressUnit(text, index))
        ++index;
    return index;
}

constexpr AsciiUnits embeddedAddressStarts("hwfbd/.");

// A path starts with "/", "./" or "../", not after a letter, a digit, a colon or a slash.
StartVerdict pathStart(const Text& text, int32_t index) {
    bool sure = true;
    if (index > 0) {
        const char16_t previous = text.at(index - 1);
        // Without regard to case, ICU's letters include the long s and the Kelvin sign.
        if (previous >= 0x80) sure = false;
        if (previous < 0x80 && previous != u'_' && (isAsciiWord(previous) || previous == u':' || previous == u'/'))
            return StartVerdict::none();
    }
    int32_t prefix = 0;
    if (text.at(index) == u'/') {
        prefix = 1;
    } else if (text.containsAt(index, u"../")) {
        prefix = 3;
    } else if (text.containsAt(index, u"./")) {
        prefix = 2;
    }
    if (prefix == 0 || !isAddressUnit(text, index + prefix)) return StartVerdict::none();
    return sure ? StartVerdict::spanning(index, addressEnd(text, index)) : StartVerdict::askIcu();
}

// A scheme of the list and a colon, at a word boundary.
StartVerdict schemeStart(const Text& text, int32_t index) {
    static constexpr std::string_view schemes[] = {"http:", "https:", "ws:", "wss:", "file:", "blob:", "data:"};
    bool found = false;
    for (const auto scheme : schemes) {
        const auto look = text.lookAt(index, scheme);
        if (look.kind == Text::LiteralLook::folded) return StartVerdict::askIcu();
        if (look.kind == Text::LiteralLook::exact && isAddressUnit(text, look.end)) found = true;
    }
    if (!found) return StartVerdict::none();
    // Marks and letters beyond ASCII make the word boundary ICU's to judge.
    if (index > 0 && text.at(index - 1) >= 0x80) return StartVerdict::askIcu();
    if (!text.mayBeWordBoundary(index)) return StartVerdict::none();
    return StartVerdict::spanning(index, addressEnd(text, index));
}

void findEmbeddedAddresses(const Text& text, LinearScan& scan) {
    scan.everywhereDeciding(embeddedAddressStarts, [&](int32_t index) {
        const char16_t unit = text.at(index);
        return unit == u'/' || unit == u'.' ? pathStart(text, index) : schemeStart(text, index);
    });
}

class LinearSearch final : public MossGridPatternSearch {
protected:
    void find(MossGridSanitizerPattern pattern, const icu::UnicodeString& input, size_t limit,
              std::vector<MossGridPatternMatch>& matches) const override {
        const Text text{input.getBuffer(), input.length(), tables()};
        LinearScan scan(input, text, indexOf(pattern), limit, matches);
        switch (pattern) {
        case MossGridSanitizerPattern::credentialHeader:
            return findCredentialHeaders(text, scan);
        case MossGridSanitizerPattern::authenticationScheme:
            return findAuthenticationSchemes(text, scan);
        case MossGridSanitizerPattern::namedSecret:
            return findNamedSecrets(text, scan);
        case MossGridSanitizerPattern::emailAddress:
            return findEmailAddresses(text, scan);
        case MossGridSanitizerPattern::signedToken:
            return findSignedTokens(text, scan);
        case MossGridSanitizerPattern::privatePath:
            return findPrivatePaths(text, scan);
        case MossGridSanitizerPattern::rawContent:
            return findRawContent(text, scan);
        case MossGridSanitizerPattern::embeddedAddress:
            return findEmbeddedAddresses(text, scan);
        }
    }
};

bool isLineTerminatorAtEnd(std::string_view tail) {
    static constexpr std::string_view terminators[] = {"\n",   "\x0B",     "\x0C",         "\r",
                                                       "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    return std::find(std::begin(terminators), std::end(terminators), tail) != std::end(terminators);
}

} // namespace

std::string_view mossGridPatternSource(MossGridSanitizerPattern pattern) { return literalSources[indexOf(pattern)]; }

std::vector<MossGridPatternMatch> MossGridPatternSearch::findAll(MossGridSanitizerPattern pattern,
                                                                 const icu::UnicodeString& text) const {
    std::vector<MossGridPatternMatch> matches;
    find(pattern, text, SIZE_MAX, matches);
    return matches;
}

std::optional<MossGridPatternMatch> MossGridPatternSearch::findFirst(MossGridSanitizerPattern pattern,
                                                                     const icu::UnicodeString& text) const {
    std::vector<MossGridPatternMatch> matches;
    find(pattern, text, 1, matches);
    if (matches.empty()) return std::nullopt;
    return matches.front();
}

const MossGridPatternSearch& MossGridPatternSearch::literal() {
    static const LiteralSearch search;
    return search;
}

const MossGridPatternSearch& MossGridPatternSearch::linear() {
    static const LinearSearch search;
    return search;
}

namespace {

namespace Prerequisite {
enum : unsigned {
    colon = 1u << 0,
    equals = 1u << 1,
    space = 1u << 2,
    atSign = 1u << 3,
    percent = 1u << 4,
    capitalJ = 1u << 5,
    slash = 1u << 6,
    lessThan = 1u << 7,
    openingBrace = 1u << 8,
};
} // namespace Prerequisite

constexpr std::array<unsigned, 128> prerequisiteUnits = [] {
    std::array<unsigned, 128> units{};
    units[':'] = Prerequisite::colon;
    units['='] = Prerequisite::equals;
    for (const char c : {'\t', '\n', '\v', '\f', '\r', ' '})
        units[static_cast<unsigned char>(c)] = Prerequisite::space;
    units['@'] = Prerequisite::atSign;
    units['%'] = Prerequisite::percent;
    units['J'] = Prerequisite::capitalJ;
    units['/'] = Prerequisite::slash;
    units['<'] = Prerequisite::lessThan;
    units['{'] = Prerequisite::openingBrace;
    return units;
}();

} // namespace

MossGridPatternPrerequisites::MossGridPatternPrerequisites(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    const auto& spaceUnits = tables().space;
    for (int32_t index = 0; index < text.length(); ++index) {
        const char16_t unit = units[index];
        present_ |= unit < 0x80 ? prerequisiteUnits[unit] : (spaceUnits[unit] ? unsigned(Prerequisite::space) : 0u);
    }
}

bool MossGridPatternPrerequisites::allows(MossGridSanitizerPattern pattern) const {
    switch (pattern) {
    case MossGridSanitizerPattern::credentialHeader:
    case MossGridSanitizerPattern::namedSecret:
        return present_ & (Prerequisite::colon | Prerequisite::equals);
    case MossGridSanitizerPattern::authenticationScheme:
        return present_ & Prerequisite::space;
    case MossGridSanitizerPattern::emailAddress:
        return present_ & (Prerequisite::atSign | Prerequisite::percent);
    case MossGridSanitizerPattern::signedToken:
        return present_ & Prerequisite::capitalJ;
    case MossGridSanitizerPattern::privatePath:
        return present_ & Prerequisite::slash;
    case MossGridSanitizerPattern::rawContent:
        return present_ & (Prerequisite::lessThan | Prerequisite::openingBrace);
    case MossGridSanitizerPattern::embeddedAddress:
        return present_ & (Prerequisite::colon | Prerequisite::slash);
    }
    return true;
}

int32_t mossGridSourcePositionTailStart(const char16_t* matched, int32_t length) {
    // The tail reads, from the end: closing punctuation, digits, and a colon, possibly preceded
    // by more digits and another colon. The leftmost colon that fits is where the match starts.
    int32_t index = length;
    while (index > 0 && std::u16string_view(u"),.;").find(matched[index - 1]) != std::u16string_view::npos)
        --index;
    const auto digitsBefore = [&](int32_t end) {
        int32_t start = end;
        while (start > 0) {
            UChar32 c = 0;
            int32_t before = start;
            U16_PREV(matched, 0, before, c);
            if (c < 0x80 ? (c < u'0' || c > u'9') : !u_isdigit(c)) break;
            start = before;
        }
        return start;
    };
    const int32_t lastDigits = digitsBefore(index);
    if (lastDigits == index || lastDigits == 0 || matched[lastDigits - 1] != u':') return length;
    const int32_t lastColon = lastDigits - 1;
    const int32_t firstDigits = digitsBefore(lastColon);
    if (firstDigits < lastColon && firstDigits > 0 && matched[firstDigits - 1] == u':') return firstDigits - 1;
    return lastColon;
}

icu::UnicodeString mossGridRemovingControlCharacters(const icu::UnicodeString& text) {
    // Tab, line feed and carriage return stay; the scan stops at them too and passes on.
    const auto isRemoved = [](char16_t unit) { return unit != u'\t' && unit != u'\n' && unit != u'\r'; };
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    int32_t next = MossGridUnitScan::nextControl(units, 0, length);
    while (next < length && !isRemoved(units[next]))
        next = MossGridUnitScan::nextControl(units, next + 1, length);
    if (next == length) return text;
    icu::UnicodeString kept(length, 0, 0);
    int32_t copied = 0;
    while (next < length) {
        if (isRemoved(units[next])) {
            kept.append(text, copied, next - copied);
            copied = next + 1;
        }
        next = MossGridUnitScan::nextControl(units, next + 1, length);
    }
    kept.append(text, copied, length - copied);
    return kept;
}

namespace MossGridPatternClasses {
bool isSpace(char16_t unit) { return tables().space[unit]; }
bool isEmailLocal(char16_t unit) { return tables().emailLocal[unit]; }
bool isEmailDomain(char16_t unit) { return tables().emailDomain[unit]; }
bool isEmailLetter(char16_t unit) { return tables().emailLetter[unit]; }
bool mayFoldToAsciiLetter(char16_t unit) { return tables().foldsToAsciiLetter[unit]; }
} // namespace MossGridPatternClasses

bool mossGridIsKeptQueryValue(std::string_view value) {
    // Like ICU's "$", the end may stand before one final line terminator.
    size_t body = 0;
    while (body < value.size() && body < 80) {
        const char c = value[body];
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) break;
        ++body;
    }
    if (body == 0) return false;
    const std::string_view rest = value.substr(body);
    return rest.empty() || isLineTerminatorAtEnd(rest);
}

} // namespace mossgrid
