// The linear search of the journal's patterns. A quick scan proposes the only positions where
// a match can begin; at each, the match is worked out as ICU's backtracking would find it,
// with ICU's own character classes, case folding and word boundaries. ICU is asked only where
// the pattern's form leaves a case-folded character to its rules. The patterns as written
// stay the reference: the tests and the fuzz target compare the two on every kind of text.
#include "diagnostics/MossGridPatternText.h"
#include "diagnostics/MossGridSanitizerPatterns.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>

namespace mossgrid {
namespace {

using Text = MossGridPatternText;
using AsciiUnits = MossGridAsciiUnits;

// What a look at a position tells: no match starts there, ICU must decide, or the match.
struct StartVerdict {
    enum Kind { nothing, ask, known } kind = nothing;
    MossGridPatternMatch match;

    static StartVerdict none() { return {}; }
    static StartVerdict askIcu() { return {ask, {}}; }
    static StartVerdict matching(const MossGridPatternMatch& match) { return {known, match}; }
    static StartVerdict spanning(int32_t start, int32_t end) { return {known, {start, end, -1, -1}}; }
};

// One search: proposes starts, decides them, collects the matches.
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

    // Takes a decided match, or asks ICU for one starting exactly at the index. Tells where
    // the search goes on, or -1 when nothing starts there.
    int32_t take(int32_t index, const StartVerdict& verdict) {
        if (verdict.kind == StartVerdict::known) {
            matches_.push_back(verdict.match);
            return verdict.match.end;
        }
        if (verdict.kind == StartVerdict::ask && lookingAt(index)) {
            matches_.push_back(mossGridCurrentMatch(*attempt_));
            return std::max(matches_.back().end, index + 1);
        }
        return -1;
    }

    // Decides every position whose unit is in the set, left to right.
    template <typename Decide> void everywhere(const AsciiUnits& firstUnits, Decide decide) {
        const NeedleMap& map = mapOf(firstUnits.needles(text_.classes.foldings, text_.classes.foldsToAsciiLetter));
        for (int32_t index = map.next(0); index < text_.length && !full();) {
            const int32_t next = text_.isOneOf(index, firstUnits) ? take(index, decide(index)) : -1;
            index = map.next(next >= 0 ? next : index + 1);
        }
    }

    // For patterns whose match holds a name, optional white space and then ":" or "=": every
    // start lies at most `reach` units before the white space in front of such a separator.
    // Separators are visited left to right and each position is decided at most once, so the
    // starts are decided in the order of ICU's find loop.
    // Only the units of `starts` may begin a match.
    template <typename NameMayEnd, typename SeparatorAllows, typename Decide>
    void beforeSeparators(int32_t reach, const AsciiUnits& starts, NameMayEnd nameMayEnd,
                          SeparatorAllows separatorAllows, Decide decide) {
        const NeedleMap& separators = mapOf(UnitNeedles(u":=", false));
        int32_t searchFrom = 0;
        int32_t decided = 0;
        for (int32_t separator = separators.next(0); separator < text_.length && !full();
             separator = separators.next(separator + 1)) {
            int32_t nameEnd = separator;
            while (nameEnd > searchFrom && text_.isSpace(nameEnd - 1))
                --nameEnd;
            if (nameEnd <= searchFrom || !nameMayEnd(nameEnd) || !separatorAllows(separator)) continue;
            int32_t next = -1;
            for (int32_t start = std::max({nameEnd - reach, decided, searchFrom}); start < nameEnd && next < 0;
                 ++start) {
                if (text_.isOneOf(start, starts)) next = take(start, decide(start));
            }
            decided = nameEnd;
            if (next >= 0) {
                searchFrom = next;
                decided = std::max(decided, searchFrom);
                separator = std::max(separator, searchFrom - 1);
            }
        }
    }

    // Where the needles of the text are. One map per thread serves every search in turn: a
    // search never starts inside another.
    const NeedleMap& mapOf(const UnitNeedles& needles) const {
        thread_local NeedleMap map;
        map.build(needles, text_.units, text_.length);
        return map;
    }

    // For patterns made of runs of a character class: each run is decided as a whole from
    // its start (or from where the search resumes inside it).
    template <typename InRun, typename DecideRun> void runs(InRun inRun, DecideRun decideRun) {
        int32_t index = 0;
        while (index < text_.length && !full()) {
            if (!inRun(text_.at(index))) {
                ++index;
                continue;
            }
            int32_t end = index;
            while (end < text_.length && inRun(text_.at(end)))
                ++end;
            const int32_t next = take(index, decideRun(index, end));
            index = next >= 0 ? next : end;
        }
    }

private:
    bool lookingAt(int32_t index) {
        if (!attempt_) {
            attempt_ = mossGridAttemptMatcher(pattern_);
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

bool isLineEnd(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

// Whether one of the names whose last letters and last two letters are listed (the pairs in
// lower case) may end just before the index. Units outside ASCII may fold into letters and
// are let through.
bool nameMayEndBefore(const Text& text, int32_t end, const AsciiUnits& lastLetters, std::u16string_view endings) {
    if (end < 1 || !text.isOneOf(end - 1, lastLetters)) return false;
    if (end < 2) return text.at(0) >= 0x80;
    const char16_t last = text.at(end - 1);
    const char16_t before = text.at(end - 2);
    if (last >= 0x80 || before >= 0x80) return true;
    const char16_t pair[] = {mossGridAsciiLower(before), mossGridAsciiLower(last)};
    for (size_t index = 0; index + 1 < endings.size(); index += 2) {
        if (endings[index] == pair[0] && endings[index + 1] == pair[1]) return true;
    }
    return false;
}

bool isSeparator(const Text& text, int32_t index) {
    return index < text.length && (text.at(index) == u':' || text.at(index) == u'=');
}

// ---------------------------------------------------------------------------------------------
// A credential header: "set-cookie", "cookie" or "authorization" at a word boundary, white
// space, ":" or "=", then the rest of the line.

constexpr AsciiUnits credentialHeaderStarts("sca");
// The last letters, and the last two, of "cookie" and "authorization".
constexpr AsciiUnits credentialHeaderEnds("en");
constexpr std::u16string_view credentialHeaderEndings = u"ieon";

StartVerdict credentialHeaderAt(const Text& text, int32_t index) {
    if (!text.isOneOf(index, credentialHeaderStarts) || !text.isWordBoundary(index)) return StartVerdict::none();
    static constexpr std::string_view names[] = {"set-cookie", "cookie", "authorization"};
    for (const auto name : names) {
        const int32_t nameEnd = text.literalEnd(index, name);
        if (nameEnd < 0) continue;
        const int32_t separator = text.skipSpace(nameEnd);
        if (!isSeparator(text, separator)) continue;
        // The white space after the separator is taken whole, then given back until the rest
        // of the line can begin: at a character that is not a line end.
        const int32_t spaceEnd = text.skipSpace(separator + 1);
        int32_t rest = spaceEnd;
        while (rest > separator && (rest >= text.length || isLineEnd(text.at(rest))))
            --rest;
        if (rest <= separator) continue;
        while (rest < text.length && !isLineEnd(text.at(rest)))
            ++rest;
        return StartVerdict::spanning(index, rest);
    }
    return StartVerdict::none();
}

void findCredentialHeaders(const Text& text, LinearScan& scan) {
    // "authorization" is the longest name.
    scan.beforeSeparators(
        14, credentialHeaderStarts,
        [&](int32_t nameEnd) { return nameMayEndBefore(text, nameEnd, credentialHeaderEnds, credentialHeaderEndings); },
        [](int32_t) { return true; }, [&](int32_t index) { return credentialHeaderAt(text, index); });
}

// ---------------------------------------------------------------------------------------------
// An authentication scheme: "bearer" or "basic" at a word boundary, white space, a credential.

constexpr AsciiUnits authenticationSchemeStarts("b");

StartVerdict authenticationSchemeAt(const Text& text, int32_t index) {
    // After the "b", an ASCII letter other than the "e" of "bearer" or the "a" of "basic" ends it.
    if (index + 1 < text.length && text.at(index + 1) < 0x80) {
        const char16_t second = mossGridAsciiLower(text.at(index + 1));
        if (second != u'e' && second != u'a') return StartVerdict::none();
    }
    if (!text.isWordBoundary(index)) return StartVerdict::none();
    static constexpr std::string_view names[] = {"bearer", "basic"};
    for (const auto name : names) {
        const int32_t nameEnd = text.literalEnd(index, name);
        if (nameEnd < 0) continue;
        const int32_t credential = text.skipSpace(nameEnd);
        if (credential == nameEnd) continue;
        const int32_t end = text.skipIn(credential, text.classes.token);
        if (end > credential) return StartVerdict::spanning(index, end);
    }
    return StartVerdict::none();
}

void findAuthenticationSchemes(const Text& text, LinearScan& scan) {
    scan.everywhere(authenticationSchemeStarts, [&](int32_t index) { return authenticationSchemeAt(text, index); });
}

// ---------------------------------------------------------------------------------------------
// A named secret: a quote, a name at a word boundary or joined to a word by "_" or by a change
// from lower to upper case, a quote, white space, ":" or "=", white space, and a value in double
// quotes, in single quotes, or up to white space or , ; & } ].

constexpr AsciiUnits secretNameStarts("pmtarsc");
// The last letters, and the last two, of the names: password, passwd and pwd, passe, the
// tokens, the keys, the secrets, session, sessionid, csrf.
constexpr AsciiUnits secretNameEnds("denytf");
constexpr std::u16string_view secretNameEndings = u"rdwdseeneyetonidrf";

// Offers the ends of the names that match at the index to `take`, in the order ICU tries them,
// until it accepts one; tells whether it did. Each name is read only when the ones before it
// were not taken.
template <typename Take> bool offerSecretNameEnds(const Text& text, int32_t index, Take take) {
    // Literal parts with an optional separator between them; -1 once a part does not match.
    const auto follow = [&](std::initializer_list<std::string_view> parts, std::u16string_view separators) {
        int32_t at = index;
        bool first = true;
        for (const auto part : parts) {
            if (!first && at < text.length && separators.find(text.at(at)) != std::u16string_view::npos) ++at;
            first = false;
            at = text.literalEnd(at, part);
            if (at < 0) return -1;
        }
        return at;
    };
    const auto offer = [&](int32_t end) { return end >= 0 && take(end); };
    using namespace std::string_view_literals;
    // Names that begin alike are tried in the pattern's order; others cannot match here.
    switch (text.firstLetterAt(index)) {
    case u'p':
        return offer(follow({"password"sv}, u"")) || offer(follow({"passwd"sv}, u"")) ||
               offer(follow({"pwd"sv}, u"")) || offer(follow({"private"sv, "key"sv}, u"_-"));
    case u'm':
        return offer(follow({"mot"sv, "de"sv, "passe"sv}, u"_ -"));
    case u't':
        return offer(follow({"token"sv}, u""));
    case u'a':
        return offer(follow({"access"sv, "token"sv}, u"_-")) || offer(follow({"auth"sv, "token"sv}, u"_-")) ||
               offer(follow({"api"sv, "key"sv}, u"_-"));
    case u'r':
        return offer(follow({"refresh"sv, "token"sv}, u"_-"));
    case u's': {
        if (offer(follow({"secret"sv}, u""))) return true;
        // "sessionid" is "session" and then "id": the first part is read once.
        const int32_t session = follow({"session"sv}, u"");
        return (session >= 0 && offer(text.literalEnd(session, "id"))) || offer(session);
    }
    case u'c':
        return offer(follow({"client"sv, "secret"sv}, u"_-")) || offer(follow({"csrf"sv, "token"sv}, u"_-")) ||
               offer(follow({"csrf"sv}, u""));
    default:
        return false;
    }
}

// The end of the separator and value after a name, or -1.
int32_t secretValueEnd(const Text& text, int32_t nameEnd) {
    int32_t at = nameEnd;
    if (at < text.length && (text.at(at) == u'"' || text.at(at) == u'\'')) ++at;
    at = text.skipSpace(at);
    if (!isSeparator(text, at)) return -1;
    const int32_t value = text.skipSpace(at + 1);
    if (value >= text.length) return -1;
    const char16_t opening = text.at(value);
    if (opening == u'"' || opening == u'\'') {
        const char16_t* close = std::find(text.units + value + 1, text.units + text.length, opening);
        if (close != text.units + text.length) return static_cast<int32_t>(close - text.units) + 1;
    }
    // An unquoted value runs to white space or , ; & } ].
    static constexpr std::array<bool, 128> asciiStops = [] {
        std::array<bool, 128> stops{};
        for (const char16_t unit : std::u16string_view(u",;&}] \t\n\v\f\r"))
            stops[unit] = true;
        return stops;
    }();
    int32_t end = value;
    while (end < text.length && !(text.at(end) < 0x80 ? asciiStops[text.at(end)] : text.isSpace(end)))
        ++end;
    return end > value ? end : -1;
}

StartVerdict namedSecretAt(const Text& text, int32_t index) {
    const char16_t unit = text.at(index);
    const int32_t name = unit == u'"' || unit == u'\'' ? index + 1 : index;
    if (name >= text.length || !text.isOneOf(name, secretNameStarts)) return StartVerdict::none();
    // A name joined to the word before it by "_" (client_secret, oauth_token) or in camel case
    // (userPassword, apiToken) is a name too.
    if (!text.isWordBoundary(name) && !(name > 0 && text.at(name - 1) == u'_') && !text.isCaseChange(name))
        return StartVerdict::none();
    // The ends are kept apart and the verdict made once: a verdict written field by field and
    // then read whole makes the processor wait.
    int32_t matchedNameEnd = -1;
    int32_t matchEnd = -1;
    offerSecretNameEnds(text, name, [&](int32_t nameEnd) {
        const int32_t end = secretValueEnd(text, nameEnd);
        if (end >= 0) {
            matchedNameEnd = nameEnd;
            matchEnd = end;
        }
        return end >= 0;
    });
    if (matchEnd < 0) return StartVerdict::none();
    return StartVerdict::matching({index, matchEnd, name, matchedNameEnd});
}

void findNamedSecrets(const Text& text, LinearScan& scan) {
    // A value begins after the white space, with anything but a space or , ; & } ].
    const auto separatorAllows = [&](int32_t separator) {
        const int32_t value = text.skipSpace(separator + 1);
        if (value >= text.length) return false;
        return std::u16string_view(u",;&}]").find(text.at(value)) == std::u16string_view::npos;
    };
    // A quote, a name of at most 13 units ("refresh_token"), a quote.
    // A quote may stand between the name and the white space.
    const auto nameMayEnd = [&](int32_t end) {
        const bool quoted = end > 0 && (text.at(end - 1) == u'"' || text.at(end - 1) == u'\'');
        return nameMayEndBefore(text, quoted ? end - 1 : end, secretNameEnds, secretNameEndings);
    };
    // A match begins with a quote or with the first letter of a name.
    static constexpr AsciiUnits starts("pmtarsc\"'");
    scan.beforeSeparators(16, starts, nameMayEnd, separatorAllows,
                          [&](int32_t index) { return namedSecretAt(text, index); });
}

// ---------------------------------------------------------------------------------------------
// An e-mail address: address characters from a word boundary, "@" or "%40", domain
// characters, a dot, two letters or more, a word boundary. A match starts in a run of address
// characters at its first word boundary or not at all, since any later start would end on the
// same separator: each run is decided once.

// Where the domain that starts at the index ends, as ICU's backtracking finds it: the rightmost
// dot followed by two letters or more and a word boundary; -1 when there is none.
int32_t domainEnd(const Text& text, int32_t start) {
    const int32_t runEnd = text.skipIn(start, text.classes.emailDomain);
    for (int32_t dot = runEnd - 1; dot > start; --dot) {
        if (text.at(dot) != u'.') continue;
        const int32_t letters = text.skipIn(dot + 1, text.classes.emailLetter);
        // No word boundary falls between two letters, so only all of them can end the match.
        if (letters - dot - 1 >= 2 && text.isWordBoundary(letters)) return letters;
    }
    return -1;
}

// Whether a domain may follow: domain characters, and a dot followed by two letters.
bool mayHoldDomain(const Text& text, int32_t start) {
    for (int32_t index = start; text.isIn(index, text.classes.emailDomain); ++index) {
        if (text.at(index) == u'.' && index > start && text.isIn(index + 1, text.classes.emailLetter) &&
            text.isIn(index + 2, text.classes.emailLetter))
            return true;
    }
    return false;
}

StartVerdict emailAddressIn(const Text& text, int32_t start, int32_t end) {
    // The rightmost "@" or "%40" whose domain follows; the at sign ends the run, "%40" lies in it.
    bool mayMatch = end < text.length && text.at(end) == u'@' && mayHoldDomain(text, end + 1);
    for (int32_t index = start + 1; index < end && !mayMatch; ++index)
        mayMatch = text.at(index) == u'%' && text.containsAt(index, u"%40") && mayHoldDomain(text, index + 3);
    if (!mayMatch) return StartVerdict::none();
    int32_t first = start;
    while (first < end && !text.isWordBoundary(first))
        ++first;
    for (int32_t split = end; split > first; --split) {
        int32_t domain = -1;
        if (split == end && split < text.length && text.at(split) == u'@') domain = split + 1;
        if (split < end && split + 3 <= end && text.containsAt(split, u"%40")) domain = split + 3;
        if (domain < 0) continue;
        if (const int32_t matchEnd = domainEnd(text, domain); matchEnd >= 0)
            return StartVerdict::spanning(first, matchEnd);
    }
    return StartVerdict::none();
}

void findEmailAddresses(const Text& text, LinearScan& scan) {
    if (!text.containsAnyOf(u"@%")) return;
    scan.runs([&](char16_t unit) { return text.classes.emailLocal[unit]; },
              [&](int32_t start, int32_t end) { return emailAddressIn(text, start, end); });
}

// ---------------------------------------------------------------------------------------------
// A signed token: "eyJ" at a word boundary and three runs of token characters joined by dots,
// the last ending at a word boundary. As for addresses, each run is decided once.

bool isTokenUnit(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
           unit == u'_' || unit == u'-';
}

int32_t tokenRunEnd(const Text& text, int32_t index) {
    while (index < text.length && isTokenUnit(text.at(index)))
        ++index;
    return index;
}

StartVerdict signedTokenIn(const Text& text, int32_t start, int32_t end) {
    if (end >= text.length || text.at(end) != u'.') return StartVerdict::none();
    int32_t header = start;
    while (header + 3 <= end && !(text.containsAt(header, u"eyJ") && text.isWordBoundary(header)))
        ++header;
    // The first part holds at least one character after "eyJ".
    if (header + 3 >= end) return StartVerdict::none();
    const int32_t second = tokenRunEnd(text, end + 1);
    if (second == end + 1 || second >= text.length || text.at(second) != u'.') return StartVerdict::none();
    const int32_t third = tokenRunEnd(text, second + 1);
    for (int32_t last = third; last > second + 1; --last) {
        if (text.isWordBoundary(last)) return StartVerdict::spanning(header, last);
    }
    return StartVerdict::none();
}

void findSignedTokens(const Text& text, LinearScan& scan) {
    if (!text.containsAnyOf(u"J")) return;
    scan.runs(isTokenUnit, [&](int32_t start, int32_t end) { return signedTokenIn(text, start, end); });
}

// ---------------------------------------------------------------------------------------------
// A private path: "/uploads/" or "/private/" and what follows up to a query or a fragment.

constexpr AsciiUnits slash("/");

StartVerdict privatePathAt(const Text& text, int32_t index) {
    static constexpr std::string_view names[] = {"uploads", "private"};
    for (const auto name : names) {
        const int32_t nameEnd = text.literalEnd(index + 1, name);
        if (nameEnd < 0 || nameEnd >= text.length || text.at(nameEnd) != u'/') continue;
        int32_t end = nameEnd + 1;
        while (end < text.length && text.at(end) != u'?' && text.at(end) != u'#')
            ++end;
        return StartVerdict::matching({index, end, index, nameEnd + 1});
    }
    return StartVerdict::none();
}

void findPrivatePaths(const Text& text, LinearScan& scan) {
    scan.everywhere(slash, [&](int32_t index) { return privatePathAt(text, index); });
}

// ---------------------------------------------------------------------------------------------
// Raw content: an opening tag of the list, or a JSON key.

constexpr AsciiUnits rawContentStarts("<{");
constexpr AsciiUnits markupNameStarts("!hbsdtfi");

StartVerdict markupAt(const Text& text, int32_t index) {
    const int32_t name = text.skipSpace(index + 1);
    if (name >= text.length || !text.isOneOf(name, markupNameStarts)) return StartVerdict::none();
    static constexpr std::string_view names[] = {"!doctype", "html",  "body", "head",     "script",
                                                 "div",      "table", "form", "textarea", "input"};
    for (const auto candidate : names) {
        const int32_t end = text.literalEnd(name, candidate);
        if (end >= 0 && text.isWordBoundary(end)) return StartVerdict::spanning(index, end);
    }
    return StartVerdict::none();
}

// "{", white space, a quoted text on one line, white space, ":".
StartVerdict jsonKeyAt(const Text& text, int32_t index) {
    const int32_t quote = text.skipSpace(index + 1);
    if (quote >= text.length || text.at(quote) != u'"') return StartVerdict::none();
    int32_t close = quote + 1;
    while (close < text.length && text.at(close) != u'"' && !isLineEnd(text.at(close)))
        ++close;
    if (close == quote + 1 || close >= text.length || text.at(close) != u'"') return StartVerdict::none();
    const int32_t colon = text.skipSpace(close + 1);
    if (colon >= text.length || text.at(colon) != u':') return StartVerdict::none();
    return StartVerdict::spanning(index, colon + 1);
}

void findRawContent(const Text& text, LinearScan& scan) {
    scan.everywhere(rawContentStarts, [&](int32_t index) {
        return text.at(index) == u'<' ? markupAt(text, index) : jsonKeyAt(text, index);
    });
}

// ---------------------------------------------------------------------------------------------
// An embedded address: a scheme of the list and a colon at a word boundary, or "/", "./" or
// "../" not after a letter, a digit, a colon or a slash; then up to white space, an angle
// bracket or a quote.

constexpr AsciiUnits embeddedAddressStarts("hwfbd");

bool isAddressUnit(const Text& text, int32_t index) {
    if (index >= text.length || text.isSpace(index)) return false;
    const char16_t unit = text.at(index);
    return unit != u'<' && unit != u'>' && unit != u'"' && unit != u'\'';
}

int32_t addressEnd(const Text& text, int32_t index) {
    // An address runs to white space (ASCII or the table's), an angle bracket or a quote.
    // Addresses are short: a table is read unit by unit.
    static constexpr std::array<bool, 128> asciiStops = [] {
        std::array<bool, 128> stops{};
        for (const char16_t unit : std::u16string_view(u" \t\n\v\f\r<>\"'"))
            stops[unit] = true;
        return stops;
    }();
    while (index < text.length) {
        const char16_t unit = text.at(index);
        if (unit < 0x80 ? asciiStops[unit] : text.classes.space[unit]) break;
        ++index;
    }
    return index;
}

StartVerdict pathAt(const Text& text, int32_t index) {
    // The scan stops only at slashes and dots: "/", "./" or "../".
    int32_t prefix = 0;
    if (text.at(index) == u'/') {
        prefix = 1;
    } else {
        const int32_t slash = index + 1 < text.length && text.at(index + 1) == u'.' ? index + 2 : index + 1;
        if (slash < text.length && text.at(slash) == u'/') prefix = slash + 1 - index;
    }
    if (prefix == 0 || !isAddressUnit(text, index + prefix)) return StartVerdict::none();
    if (index > 0) {
        UChar32 previous = 0;
        int32_t before = index;
        U16_PREV(text.units, 0, before, previous);
        if (previous <= 0xFFFF && text.classes.beforePath[static_cast<size_t>(previous)]) return StartVerdict::none();
    }
    return StartVerdict::spanning(index, addressEnd(text, index));
}

StartVerdict schemeAt(const Text& text, int32_t index) {
    bool found = false;
    // Only the schemes that begin with the letter there can match.
    static constexpr std::string_view httpSchemes[] = {"http:", "https:"};
    static constexpr std::string_view socketSchemes[] = {"ws:", "wss:"};
    static constexpr std::string_view fileSchemes[] = {"file:"};
    static constexpr std::string_view blobSchemes[] = {"blob:"};
    static constexpr std::string_view dataSchemes[] = {"data:"};
    std::span<const std::string_view> schemes;
    switch (text.firstLetterAt(index)) {
    case u'h':
        schemes = httpSchemes;
        break;
    case u'w':
        schemes = socketSchemes;
        break;
    case u'f':
        schemes = fileSchemes;
        break;
    case u'b':
        schemes = blobSchemes;
        break;
    case u'd':
        schemes = dataSchemes;
        break;
    default:
        return StartVerdict::none();
    }
    for (const auto scheme : schemes) {
        bool folded = false;
        const int32_t end = text.literalEnd(index, scheme, &folded);
        // A single optional letter such as the s of "https" follows simpler folding rules.
        if (end >= 0 && folded) return StartVerdict::askIcu();
        if (end >= 0 && isAddressUnit(text, end)) found = true;
    }
    if (!found || !text.isWordBoundary(index)) return StartVerdict::none();
    return StartVerdict::spanning(index, addressEnd(text, index));
}

// A scheme's match starts at most five units before its colon: "https" is the longest name, and
// case folding only ever makes a name shorter in units ("ﬁle", "wß").
constexpr int32_t schemeReach = 5;

void findEmbeddedAddresses(const Text& text, LinearScan& scan) {
    // Only colons, slashes and dots are looked for: prose between addresses, full of the
    // schemes' first letters, is skipped. A scheme's letters hold none of the three, so the
    // starts before a colon lie after every unit visited before it, and the starts are decided
    // in the order of ICU's find loop.
    const NeedleMap& needles = scan.mapOf(UnitNeedles(u":/.", false));
    int32_t decided = 0;
    for (int32_t index = needles.next(0); index < text.length && !scan.full();) {
        int32_t next = -1;
        if (text.at(index) == u':') {
            // The schemes end in p, s, e, b or a: after another ASCII letter no scheme ends here.
            static constexpr AsciiUnits schemeEnds("pseba");
            const bool mayEndScheme = index > 0 && (text.at(index - 1) >= 0x80 || text.isOneOf(index - 1, schemeEnds));
            for (int32_t start = std::max(index - schemeReach, decided); mayEndScheme && start < index && next < 0;
                 ++start) {
                if (text.isOneOf(start, embeddedAddressStarts)) next = scan.take(start, schemeAt(text, start));
            }
        } else {
            next = scan.take(index, pathAt(text, index));
        }
        decided = next >= 0 ? next : index + 1;
        index = needles.next(decided);
    }
}

class LinearSearch final : public MossGridPatternSearch {
protected:
    void find(MossGridSanitizerPattern pattern, const icu::UnicodeString& input, size_t limit,
              std::vector<MossGridPatternMatch>& matches) const override {
        const Text text{input.getBuffer(), input.length(), mossGridPatternTables()};
        LinearScan scan(input, text, static_cast<size_t>(pattern), limit, matches);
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

} // namespace

const MossGridPatternSearch& MossGridPatternSearch::linear() {
    static const LinearSearch search;
    return search;
}

} // namespace mossgrid
