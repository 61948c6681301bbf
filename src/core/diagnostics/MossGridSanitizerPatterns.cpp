/*
 * Holds the ICU sources of the sanitizer patterns, compiles them once per process and runs ICU's
 * own find loop over them as the literal search, with a matcher per pattern cached in each thread.
 * Beside it are hand-written helpers the cleaner uses instead of small patterns: a one-pass
 * prerequisite scan that tells which searches can be skipped, the source-position tail finder, the
 * control-character remover and the kept-query-value check. A pattern's enumerator value is its
 * index into every per-pattern array, so literalSources must follow the enumerator order. A source
 * that fails to compile leaves an empty slot, and searches for that pattern then find nothing.
 */
#include "diagnostics/MossGridSanitizerPatterns.h"

#include "diagnostics/MossGridPatternText.h"
#include "diagnostics/MossGridUnitScan.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>

namespace mossgrid {
namespace {

// Sizes every per-pattern array below, so the enumerator list and literalSources must keep the
// same length and order.
constexpr size_t patternCount = std::size(mossGridSanitizerPatterns);

// Only namedSecret has a capture group, the secret's name, which the cleaner keeps before its
// mask; privatePath captures the folder. The other sources have no capture group.
constexpr std::array<std::string_view, patternCount> literalSources = {
    R"re((?im)\b(?:set-cookie|cookie|authorization)\s*[:=]\s*[^\r\n]+)re",
    R"re((?i)\b(?:bearer|basic)\s+[a-z0-9+/=._~\-]+)re",
    R"re((?i)["']?(?:\b|(?<=_)|(?-i:(?<=\p{Ll})(?=\p{Lu})))(password|passwd|pwd|mot[_ -]?de[_ -]?passe|token|access[_-]?token|refresh[_-]?token|auth[_-]?token|api[_-]?key|private[_-]?key|client[_-]?secret|secret|session(?:id)?|csrf(?:[_-]?token)?)["']?\s*[:=]\s*(?:"[^"]*"|'[^']*'|[^\s,;&}\]]+))re",
    R"re((?i)\b[A-Z0-9._%+\-]+(?:@|%40)[A-Z0-9.\-]+\.[A-Z]{2,}\b)re",
    R"re(\beyJ[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]+\.[a-zA-Z0-9_-]+\b)re",
    R"re((?i)(/(?:uploads|private)/)[^?#]*)re",
    R"re((?i)<\s*(?:!doctype|html|body|head|script|div|table|form|textarea|input)\b|\{\s*"[^"\r\n]+"\s*:)re",
    R"re((?i)(?:\b(?:https?|wss?|file|blob|data):|(?<![A-Za-z0-9:/])(?:/|\.\.?/))[^\s<>"']+)re",
};

// The enumerators take their default values from zero upward, so the cast gives the array slot.
size_t indexOf(MossGridSanitizerPattern pattern) { return static_cast<size_t>(pattern); }

// Compiled once per process; ICU patterns may be shared between threads.
class CompiledPatterns {
public:
    // Each source goes from UTF-8 to UTF-16 and compiles with no flags; any case or multiline
    // flags are written inline in the sources.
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

    // Null when that source failed to compile, so callers check before making a matcher.
    const icu::RegexPattern* pattern(size_t index) const { return patterns_[index].get(); }

private:
    std::array<std::unique_ptr<icu::RegexPattern>, patternCount> patterns_;
};

// A function-local static, so the compiling happens on first use and the language guarantees it
// runs once even when threads race to it.
const CompiledPatterns& literalPatterns() {
    static const CompiledPatterns compiled(literalSources);
    return compiled;
}

// Matchers are not thread-safe, so each thread keeps one per pattern. A search never calls out
// while it holds one, so a matcher is never used twice at once.
class ThreadMatchers {
public:
    // Makes the matcher on first request and keeps it for the thread's life. Returns null when the
    // pattern did not compile or ICU could not make a matcher; since a failed slot stays empty,
    // the next request tries again.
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
    // Binding also resets the search position, so each find loop starts at the beginning of the
    // text.
    BoundMatcher(icu::RegexMatcher* matcher, const icu::UnicodeString& text) : matcher_(matcher) {
        if (matcher_) matcher_->reset(text);
    }
    // Rebinding to an empty string keeps the thread's cached matcher from referring to a text that
    // may be gone before the next search.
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

} // namespace

// Reads the last successful find: the whole match, and group 1's bounds when the pattern has a
// group. If group 1 took no part in the match, ICU reports -1 for it.
MossGridPatternMatch mossGridCurrentMatch(const icu::RegexMatcher& matcher) {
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

namespace {

class LiteralSearch final : public MossGridPatternSearch {
protected:
    // Appends to `matches` and stops at `limit`, when ICU finds no further match, or on an error
    // status; a limit of 1 lets findFirst stop after the first match.
    void find(MossGridSanitizerPattern pattern, const icu::UnicodeString& text, size_t limit,
              std::vector<MossGridPatternMatch>& matches) const override {
        // Separate from mossGridAttemptMatcher's cache, so the two never share a matcher within a
        // thread.
        thread_local ThreadMatchers matchers;
        const BoundMatcher bound(matchers.matcher(literalPatterns(), indexOf(pattern)), text);
        if (!bound.get()) return;
        UErrorCode status = U_ZERO_ERROR;
        while (matches.size() < limit && bound.get()->find(status) && U_SUCCESS(status)) {
            matches.push_back(mossGridCurrentMatch(*bound.get()));
        }
    }
};

// True only when the whole tail equals one listed terminator, the two-unit "\r\n" included; two
// line feeds in a row are not accepted.
bool isLineTerminatorAtEnd(std::string_view tail) {
    static constexpr std::string_view terminators[] = {"\n",   "\x0B",     "\x0C",         "\r",
                                                       "\r\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    return std::find(std::begin(terminators), std::end(terminators), tail) != std::end(terminators);
}

} // namespace

// Reads the same table the literal search compiles, so the reported source is the one that is
// searched.
std::string_view mossGridPatternSource(MossGridSanitizerPattern pattern) { return literalSources[indexOf(pattern)]; }

std::vector<MossGridPatternMatch> MossGridPatternSearch::findAll(MossGridSanitizerPattern pattern,
                                                                 const icu::UnicodeString& text) const {
    std::vector<MossGridPatternMatch> matches;
    find(pattern, text, SIZE_MAX, matches);
    return matches;
}

// Clearing keeps the caller's capacity without mixing in matches from an earlier text.
void MossGridPatternSearch::findAll(MossGridSanitizerPattern pattern, const icu::UnicodeString& text,
                                    std::vector<MossGridPatternMatch>& matches) const {
    matches.clear();
    find(pattern, text, SIZE_MAX, matches);
}

std::optional<MossGridPatternMatch> MossGridPatternSearch::findFirst(MossGridSanitizerPattern pattern,
                                                                     const icu::UnicodeString& text) const {
    std::vector<MossGridPatternMatch> matches;
    find(pattern, text, 1, matches);
    if (matches.empty()) return std::nullopt;
    return matches.front();
}

// Holds no state of its own; its matchers live per thread, so one shared instance serves every
// thread.
const MossGridPatternSearch& MossGridPatternSearch::literal() {
    static const LiteralSearch search;
    return search;
}

// Takes a raw index, not an enumerator; returns null when that pattern did not compile.
icu::RegexMatcher* mossGridAttemptMatcher(size_t pattern) {
    // Apart from the literal search's own, since both may serve the same thread.
    thread_local ThreadMatchers matchers;
    return matchers.matcher(literalPatterns(), pattern);
}

namespace {

namespace Prerequisite {
// One bit per unit class that some pattern needs; a text's set is the union of its units' bits.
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
    // Not a unit class: set when a colon or an equals sign follows, across any white space, a unit
    // that may end a name.
    namedSeparator = 1u << 9,
};
} // namespace Prerequisite

// Covers ASCII only; the constructor reads the shared space table for units from 0x80 upward.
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

// Whether a name may end just before the white space in front of a separator: the names of
// credentials and secrets end in d, e, n, y, t or f, or in a quote, or in a character that
// folds to a letter.
constexpr std::array<bool, 128> asciiNameEnds = [] {
    std::array<bool, 128> units{};
    for (const char c : std::string_view("denytfDENYTF\"'"))
        units[static_cast<unsigned char>(c)] = true;
    return units;
}();

// Every non-ASCII unit counts, since case folding may map it onto one of the listed letters.
bool mayEndName(char16_t unit) { return unit >= 0x80 || asciiNameEnds[unit]; }

} // namespace

// Example: in "pwd = x", 'd' stays lastNonSpace across the space, so '=' sets namedSeparator; in
// "x = 1" the last unit before '=' is 'x', so it is not set.
MossGridPatternPrerequisites::MossGridPatternPrerequisites(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    const auto& spaceUnits = mossGridPatternTables().space;
    // The last unit before the white space in front of the current one, if any.
    std::optional<char16_t> lastNonSpace;
    for (int32_t index = 0; index < text.length(); ++index) {
        const char16_t unit = units[index];
        const unsigned found =
            unit < 0x80 ? prerequisiteUnits[unit] : (spaceUnits[unit] ? unsigned(Prerequisite::space) : 0u);
        present_ |= found;
        if ((found & (Prerequisite::colon | Prerequisite::equals)) && lastNonSpace && mayEndName(*lastNonSpace))
            present_ |= Prerequisite::namedSeparator;
        // A colon or an equals sign does become lastNonSpace, so in "a::" the second colon follows
        // a colon, which cannot end a name.
        if (!(found & Prerequisite::space)) lastNonSpace = unit;
    }
}

bool MossGridPatternPrerequisites::allows(MossGridSanitizerPattern pattern) const {
    switch (pattern) {
    // Every header and secret name in those two sources ends in d, e, n, y, t or f, or in its
    // optional quote, which is why namedSeparator is enough here.
    case MossGridSanitizerPattern::credentialHeader:
    case MossGridSanitizerPattern::namedSecret:
        return present_ & Prerequisite::namedSeparator;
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
    // Reached only for a value outside the enumerators; such a search is kept.
    return true;
}

// Example: "a.js:12:34)." loses ")." to index 10, finds digits "34" after the colon at 7, then
// "12" after the colon at 4, and returns 4.
int32_t mossGridSourcePositionTailStart(const char16_t* matched, int32_t length) {
    // The tail reads, from the end: closing punctuation, digits, and a colon, possibly preceded
    // by more digits and another colon. The leftmost colon that fits is where the match starts.
    const auto isClosing = [](char16_t unit) { return unit == u')' || unit == u',' || unit == u'.' || unit == u';'; };
    // Most addresses end in a letter: no tail.
    if (length > 0 && matched[length - 1] < 0x80 && !isClosing(matched[length - 1]) &&
        (matched[length - 1] < u'0' || matched[length - 1] > u'9'))
        return length;
    int32_t index = length;
    while (index > 0 && isClosing(matched[index - 1]))
        --index;
    // Steps back by code point with U16_PREV, so digits outside the basic plane count as \d does.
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
    // The tail needs a colon followed by at least one digit; without them there is no tail and the
    // full length comes back.
    if (lastDigits == index || lastDigits == 0 || matched[lastDigits - 1] != u':') return length;
    const int32_t lastColon = lastDigits - 1;
    const int32_t firstDigits = digitsBefore(lastColon);
    // In "x:1:2:3", the colon before "3" and the one before "2" give the tail ":2:3", the same
    // leftmost match that the anchored pattern yields.
    if (firstDigits < lastColon && firstDigits > 0 && matched[firstDigits - 1] == u':') return firstDigits - 1;
    return lastColon;
}

icu::UnicodeString mossGridRemovingControlCharacters(const icu::UnicodeString& text) {
    // Tab, line feed and carriage return stay; the scan stops at them too and passes on.
    const auto isRemoved = [](char16_t unit) { return unit != u'\t' && unit != u'\n' && unit != u'\r'; };
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    // The loops take nextControl's result as the index of the next candidate unit, or the length
    // when none is left.
    int32_t next = MossGridUnitScan::nextControl(units, 0, length);
    while (next < length && !isRemoved(units[next]))
        next = MossGridUnitScan::nextControl(units, next + 1, length);
    // No removable unit: the text comes back unchanged and no new string is built.
    if (next == length) return text;
    // Reserves the full length with no content; removing units only shortens the text.
    icu::UnicodeString kept(length, 0, 0);
    int32_t copied = 0;
    while (next < length) {
        if (isRemoved(units[next])) {
            // Copies the run before the removed unit, then skips the unit itself.
            kept.append(text, copied, next - copied);
            copied = next + 1;
        }
        next = MossGridUnitScan::nextControl(units, next + 1, length);
    }
    kept.append(text, copied, length - copied);
    return kept;
}

namespace MossGridPatternClasses {
// Each reads one unit's entry in the shared pattern tables, so the linear search and the
// prerequisite scan use the same classes.
bool isSpace(char16_t unit) { return mossGridPatternTables().space[unit]; }
bool isEmailLocal(char16_t unit) { return mossGridPatternTables().emailLocal[unit]; }
bool isEmailDomain(char16_t unit) { return mossGridPatternTables().emailDomain[unit]; }
bool isEmailLetter(char16_t unit) { return mossGridPatternTables().emailLetter[unit]; }
bool isToken(char16_t unit) { return mossGridPatternTables().token[unit]; }
bool isBeforePath(char16_t unit) { return mossGridPatternTables().beforePath[unit]; }
bool isWord(UChar32 c) { return mossGridPatternTables().isWord(c); }
bool mayFoldToAsciiLetter(char16_t unit) { return mossGridPatternTables().foldsToAsciiLetter[unit]; }
} // namespace MossGridPatternClasses

bool mossGridIsKeptQueryValue(std::string_view value) {
    // Like ICU's "$", the end may stand before one final line terminator.
    size_t body = 0;
    // The cap of 80 is the pattern's {1,80} bound; an 81st letter is left in `rest` and makes the
    // value fail.
    while (body < value.size() && body < 80) {
        const char c = value[body];
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed) break;
        ++body;
    }
    // An empty value, or one starting with a disallowed unit, fails like the pattern's minimum of
    // one.
    if (body == 0) return false;
    const std::string_view rest = value.substr(body);
    // Example: "abc\r\n" is kept, "abc\n\n" is not, and "a b" is not.
    return rest.empty() || isLineTerminatorAtEnd(rest);
}

} // namespace mossgrid
