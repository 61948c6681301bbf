#include "diagnostics/MossGridSanitizerPatterns.h"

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

using UnitSet = std::bitset<0x10000>;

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

// Characters outside ASCII that case-insensitive matching may take for an ASCII letter of a
// pattern: their full or simple case folding contains one (ß for "ss", ſ for "s", K for "k").
UnitSet foldingToAsciiLetters() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet changing(u"[:Changes_When_Casefolded:]", status);
    UnitSet units;
    for (int32_t range = 0; range < changing.getRangeCount(); ++range) {
        for (UChar32 c = changing.getRangeStart(range); c <= changing.getRangeEnd(range) && c <= 0xFFFF; ++c) {
            if (c < 0x80) continue;
            icu::UnicodeString folded(c);
            folded.foldCase();
            const UChar32 simple = u_foldCase(c, U_FOLD_CASE_DEFAULT);
            const bool simpleIsAsciiLetter = (simple >= 'a' && simple <= 'z') || (simple >= 'A' && simple <= 'Z');
            if (hasAsciiLetter(folded) || simpleIsAsciiLetter) units.set(static_cast<size_t>(c));
        }
    }
    return units;
}

UnitSet whiteSpace() {
    UErrorCode status = U_ZERO_ERROR;
    UnitSet units;
    addBasicPlane(units, icu::UnicodeSet(u"[\\p{WhiteSpace}]", status));
    return units;
}

struct CharacterTables {
    UnitSet foldsToAsciiLetter = foldingToAsciiLetters();
    UnitSet space = whiteSpace(); // ICU's \s
    UnitSet emailLocal = caseInsensitiveClass(u"[A-Z0-9._%+\\-]");
    UnitSet emailDomain = caseInsensitiveClass(u"[A-Z0-9.\\-]");
    UnitSet emailLetter = caseInsensitiveClass(u"[A-Z]");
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

// The text being searched, with the tables at hand.
struct Text {
    const char16_t* units;
    int32_t length;
    const CharacterTables& classes;

    char16_t at(int32_t index) const { return units[index]; }
    bool isSpace(int32_t index) const { return index < length && classes.space[units[index]]; }
    bool mayFoldToAscii(int32_t index) const { return classes.foldsToAsciiLetter[units[index]]; }

    int32_t skipSpaceForward(int32_t index) const {
        while (index < length && classes.space[units[index]])
            ++index;
        return index;
    }

    // Whether ICU may see a word boundary at the index; exact when both sides are ASCII.
    bool mayBeWordBoundary(int32_t index) const {
        if (index >= length) return true;
        const char16_t unit = units[index];
        if (unit >= 0x80) return true;
        if (index == 0) return isAsciiWord(unit);
        const char16_t previous = units[index - 1];
        if (previous >= 0x80) return true;
        return isAsciiWord(previous) != isAsciiWord(unit);
    }

    static constexpr int32_t noMatch = -1;
    static constexpr int32_t unknownEnd = -2;

    // Where a case-insensitive match of the lower-case ASCII literal at the index ends, or
    // noMatch when it cannot match there, or unknownEnd when a character that folds into ASCII
    // letters leaves it to ICU.
    int32_t literalEnd(int32_t index, std::string_view literal) const {
        for (const char expected : literal) {
            if (index >= length) return noMatch;
            const char16_t unit = units[index];
            if (unit >= 0x80) return mayFoldToAscii(index) ? unknownEnd : noMatch;
            if (asciiLower(unit) != static_cast<char16_t>(expected)) return noMatch;
            ++index;
        }
        return index;
    }

    bool mayStartWith(int32_t index, std::string_view literal) const { return literalEnd(index, literal) != noMatch; }

    bool mayStartWithAny(int32_t index, std::initializer_list<std::string_view> literals) const {
        return std::any_of(literals.begin(), literals.end(),
                           [&](std::string_view literal) { return mayStartWith(index, literal); });
    }
};

// One search of the linear kind: proposes starts, asks ICU, collects the matches.
class LinearScan {
public:
    LinearScan(const Text& text, icu::RegexMatcher& attempt, size_t limit, std::vector<MossGridPatternMatch>& matches)
        : text_(text), attempt_(attempt), limit_(limit), matches_(matches) {}

    bool full() const { return matches_.size() >= limit_; }

    // Asks ICU for a match starting exactly at the index, and keeps it.
    bool tryAt(int32_t index) {
        UErrorCode status = U_ZERO_ERROR;
        if (!attempt_.lookingAt(index, status) || U_FAILURE(status)) return false;
        matches_.push_back(currentMatch(attempt_));
        return true;
    }

    // The same for the run-wise attempts, whose first group is the match proper.
    bool tryRunAt(int32_t index) {
        UErrorCode status = U_ZERO_ERROR;
        if (!attempt_.lookingAt(index, status) || U_FAILURE(status)) return false;
        const MossGridPatternMatch attempt = currentMatch(attempt_);
        matches_.push_back({attempt.groupStart, attempt.groupEnd, -1, -1});
        return true;
    }

    int32_t lastEnd() const { return matches_.back().end; }

    // Tries every position where the predicate allows a start, left to right.
    template <typename MayStart> void everywhere(MayStart mayStart) {
        int32_t index = 0;
        while (index < text_.length && !full()) {
            if (mayStart(index) && tryAt(index)) {
                index = std::max(lastEnd(), index + 1);
            } else {
                ++index;
            }
        }
    }

    // For patterns whose match holds a name, optional white space and then ":" or "=": every
    // start lies at most `reach` units before the white space in front of such a separator.
    // Separators are visited left to right and each position is tried at most once, so the
    // starts are tried in the order ICU's find loop would reach them.
    template <typename SeparatorAllows, typename NameEndAllows, typename MayStart>
    void beforeSeparators(int32_t reach, SeparatorAllows separatorAllows, NameEndAllows nameEndAllows,
                          MayStart mayStart) {
        int32_t searchFrom = 0;
        int32_t tried = 0;
        for (int32_t separator = 0; separator < text_.length && !full(); ++separator) {
            const char16_t unit = text_.at(separator);
            if (unit != u':' && unit != u'=') continue;
            int32_t nameEnd = separator;
            while (nameEnd > searchFrom && text_.isSpace(nameEnd - 1))
                --nameEnd;
            if (nameEnd <= searchFrom || !nameEndAllows(nameEnd - 1) || !separatorAllows(separator)) continue;
            bool matched = false;
            for (int32_t start = std::max({nameEnd - reach, tried, searchFrom}); start < nameEnd; ++start) {
                if (mayStart(start) && tryAt(start)) {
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
    template <typename InRun, typename RunMayMatch> void runs(InRun inRun, RunMayMatch runMayMatch) {
        int32_t index = 0;
        while (index < text_.length && !full()) {
            if (!inRun(text_.at(index))) {
                ++index;
                continue;
            }
            int32_t end = index;
            while (end < text_.length && inRun(text_.at(end)))
                ++end;
            if (runMayMatch(index, end) && tryRunAt(index)) {
                index = lastEnd();
            } else {
                index = end;
            }
        }
    }

private:
    const Text& text_;
    icu::RegexMatcher& attempt_;
    size_t limit_;
    std::vector<MossGridPatternMatch>& matches_;
};

// ---------------------------------------------------------------------------------------------
// Where each pattern may start.

bool isFirstUnitOf(const Text& text, int32_t index, std::u16string_view asciiUnits) {
    const char16_t unit = text.at(index);
    if (unit >= 0x80) return text.mayFoldToAscii(index);
    return asciiUnits.find(asciiLower(unit)) != std::u16string_view::npos;
}

void findCredentialHeaders(const Text& text, LinearScan& scan) {
    static constexpr std::string_view names[] = {"set-cookie", "cookie", "authorization"};
    const auto nameEndAllows = [&](int32_t index) { return isFirstUnitOf(text, index, u"en"); };
    const auto mayStart = [&](int32_t index) {
        if (!isFirstUnitOf(text, index, u"sca") || !text.mayBeWordBoundary(index)) return false;
        for (const auto name : names) {
            const int32_t end = text.literalEnd(index, name);
            if (end == Text::unknownEnd) return true;
            if (end >= 0) {
                const int32_t separator = text.skipSpaceForward(end);
                if (separator < text.length && (text.at(separator) == u':' || text.at(separator) == u'=')) return true;
            }
        }
        return false;
    };
    scan.beforeSeparators(
        14, [](int32_t) { return true; }, nameEndAllows, mayStart);
}

void findAuthenticationSchemes(const Text& text, LinearScan& scan) {
    scan.everywhere([&](int32_t index) {
        if (!isFirstUnitOf(text, index, u"b") || !text.mayBeWordBoundary(index)) return false;
        for (const auto name : {std::string_view("bearer"), std::string_view("basic")}) {
            const int32_t end = text.literalEnd(index, name);
            if (end == Text::unknownEnd || (end >= 0 && text.isSpace(end))) return true;
        }
        return false;
    });
}

void findNamedSecrets(const Text& text, LinearScan& scan) {
    static constexpr std::string_view namePrefixes[] = {"passw",   "pwd", "mot",    "token",   "access",
                                                        "refresh", "api", "secret", "session", "csrf"};
    const auto nameStartsAt = [&](int32_t index) {
        if (index >= text.length || !isFirstUnitOf(text, index, u"pmtarsc") || !text.mayBeWordBoundary(index))
            return false;
        return std::any_of(std::begin(namePrefixes), std::end(namePrefixes),
                           [&](std::string_view prefix) { return text.mayStartWith(index, prefix); });
    };
    const auto mayStart = [&](int32_t index) {
        const char16_t unit = text.at(index);
        if (unit == u'"' || unit == u'\'') return nameStartsAt(index + 1);
        return nameStartsAt(index);
    };
    // Names end in d, e, n, y, t or f, or in a closing quote.
    const auto nameEndAllows = [&](int32_t index) {
        const char16_t unit = text.at(index);
        return unit == u'"' || unit == u'\'' || isFirstUnitOf(text, index, u"denytf");
    };
    // A value begins after the white space, with anything but a space or , ; & } ].
    const auto separatorAllows = [&](int32_t separator) {
        const int32_t value = text.skipSpaceForward(separator + 1);
        if (value >= text.length) return false;
        return std::u16string_view(u",;&}]").find(text.at(value)) == std::u16string_view::npos;
    };
    // A quote, a name of at most 13 units ("refresh_token"), a quote.
    scan.beforeSeparators(16, separatorAllows, nameEndAllows, mayStart);
}

bool containsAt(const Text& text, int32_t index, std::u16string_view needle) {
    if (index + static_cast<int32_t>(needle.size()) > text.length) return false;
    return std::u16string_view(text.units + index, needle.size()) == needle;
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

void findEmailAddresses(const Text& text, LinearScan& scan) {
    const auto& local = text.classes.emailLocal;
    scan.runs([&](char16_t unit) { return local[unit]; },
              [&](int32_t start, int32_t end) {
                  // The at sign ends the run; "%40" lies inside it.
                  for (int32_t index = start + 1; index < end; ++index) {
                      if (text.at(index) == u'%' && containsAt(text, index, u"%40") && mayHoldDomain(text, index + 3))
                          return true;
                  }
                  return end > start && end < text.length && text.at(end) == u'@' && mayHoldDomain(text, end + 1);
              });
}

void findSignedTokens(const Text& text, LinearScan& scan) {
    const auto runEnd = [&](int32_t index) {
        while (index < text.length && isTokenUnit(text.at(index)))
            ++index;
        return index;
    };
    scan.runs(isTokenUnit, [&](int32_t start, int32_t end) {
        bool hasHeader = false;
        for (int32_t index = start; index + 2 < end && !hasHeader; ++index)
            hasHeader = containsAt(text, index, u"eyJ");
        if (!hasHeader || end >= text.length || text.at(end) != u'.') return false;
        const int32_t second = runEnd(end + 1);
        return second > end + 1 && second + 1 < text.length && text.at(second) == u'.' &&
               isTokenUnit(text.at(second + 1));
    });
}

void findPrivatePaths(const Text& text, LinearScan& scan) {
    scan.everywhere([&](int32_t index) {
        return text.at(index) == u'/' && text.mayStartWithAny(index + 1, {"uploads/", "private/"});
    });
}

void findRawContent(const Text& text, LinearScan& scan) {
    scan.everywhere([&](int32_t index) {
        const char16_t unit = text.at(index);
        if (unit == u'<') {
            const int32_t name = text.skipSpaceForward(index + 1);
            return name < text.length && text.mayStartWithAny(name, {"!doctype", "html", "body", "head", "script",
                                                                     "div", "table", "form", "textarea", "input"});
        }
        if (unit == u'{') {
            const int32_t quote = text.skipSpaceForward(index + 1);
            return quote + 1 < text.length && text.at(quote) == u'"' && text.at(quote + 1) != u'"' &&
                   text.at(quote + 1) != u'\r' && text.at(quote + 1) != u'\n';
        }
        return false;
    });
}

bool isAddressUnit(const Text& text, int32_t index) {
    if (index >= text.length || text.isSpace(index)) return false;
    const char16_t unit = text.at(index);
    return unit != u'<' && unit != u'>' && unit != u'"' && unit != u'\'';
}

void findEmbeddedAddresses(const Text& text, LinearScan& scan) {
    scan.everywhere([&](int32_t index) {
        const char16_t unit = text.at(index);
        if (unit == u'/' || unit == u'.') {
            if (index > 0) {
                const char16_t previous = text.at(index - 1);
                if (previous < 0x80 && (isAsciiWord(previous) || previous == u':' || previous == u'/') &&
                    previous != u'_')
                    return false;
            }
            if (unit == u'/') return isAddressUnit(text, index + 1);
            if (containsAt(text, index, u"./")) return isAddressUnit(text, index + 2);
            return containsAt(text, index, u"../") && isAddressUnit(text, index + 3);
        }
        if (!isFirstUnitOf(text, index, u"hwfbd") || !text.mayBeWordBoundary(index)) return false;
        for (const auto scheme : {"http:", "https:", "ws:", "wss:", "file:", "blob:", "data:"}) {
            const int32_t end = text.literalEnd(index, scheme);
            if (end == Text::unknownEnd || (end >= 0 && isAddressUnit(text, end))) return true;
        }
        return false;
    });
}

class LinearSearch final : public MossGridPatternSearch {
protected:
    void find(MossGridSanitizerPattern pattern, const icu::UnicodeString& input, size_t limit,
              std::vector<MossGridPatternMatch>& matches) const override {
        thread_local ThreadMatchers matchers;
        const BoundMatcher bound(matchers.matcher(attemptPatterns(), indexOf(pattern)), input);
        if (!bound.get()) return;
        const Text text{input.getBuffer(), input.length(), tables()};
        LinearScan scan(text, *bound.get(), limit, matches);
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

int32_t mossGridSourcePositionTailStart(const icu::UnicodeString& matched) {
    // The tail reads, from the end: closing punctuation, digits, and a colon, possibly preceded
    // by more digits and another colon. The leftmost colon that fits is where the match starts.
    const int32_t length = matched.length();
    int32_t index = length;
    while (index > 0 && icu::UnicodeString(u"),.;").indexOf(matched.charAt(index - 1)) >= 0)
        --index;
    const auto digitsBefore = [&](int32_t end) {
        int32_t start = end;
        while (start > 0) {
            const UChar32 c = matched.char32At(start - 1);
            if (!u_isdigit(c)) break;
            start -= U16_LENGTH(c);
        }
        return start;
    };
    const int32_t lastDigits = digitsBefore(index);
    if (lastDigits == index || lastDigits == 0 || matched.charAt(lastDigits - 1) != u':') return length;
    const int32_t lastColon = lastDigits - 1;
    const int32_t firstDigits = digitsBefore(lastColon);
    if (firstDigits < lastColon && firstDigits > 0 && matched.charAt(firstDigits - 1) == u':') return firstDigits - 1;
    return lastColon;
}

icu::UnicodeString mossGridRemovingControlCharacters(const icu::UnicodeString& text) {
    const auto isRemoved = [](char16_t unit) {
        return unit <= 0x08 || unit == 0x0B || unit == 0x0C || (unit >= 0x0E && unit <= 0x1F) || unit == 0x7F;
    };
    const char16_t* units = text.getBuffer();
    const int32_t length = text.length();
    if (std::none_of(units, units + length, isRemoved)) return text;
    icu::UnicodeString kept(length, 0, 0);
    for (int32_t index = 0; index < length; ++index) {
        if (!isRemoved(units[index])) kept.append(units[index]);
    }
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
