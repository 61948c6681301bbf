#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mossgrid {

// The regular expressions that clean journal texts, in ICU syntax, exactly as they are meant.
enum class MossGridSanitizerPattern {
    credentialHeader,
    authenticationScheme,
    namedSecret,
    emailAddress,
    signedToken,
    privatePath,
    rawContent,
    embeddedAddress,
};

inline constexpr MossGridSanitizerPattern mossGridSanitizerPatterns[] = {
    MossGridSanitizerPattern::credentialHeader, MossGridSanitizerPattern::authenticationScheme,
    MossGridSanitizerPattern::namedSecret,      MossGridSanitizerPattern::emailAddress,
    MossGridSanitizerPattern::signedToken,      MossGridSanitizerPattern::privatePath,
    MossGridSanitizerPattern::rawContent,       MossGridSanitizerPattern::embeddedAddress,
};

// The pattern's ICU source text.
std::string_view mossGridPatternSource(MossGridSanitizerPattern pattern);

// The three small patterns that the cleaner evaluates without ICU (see the functions below);
// the tests compare those functions with ICU on these sources.
inline constexpr std::string_view mossGridSourcePositionTailSource = R"(:\d+(?::\d+)?[),.;]*$)";
inline constexpr std::string_view mossGridControlCharacterSource = R"([\x00-\x08\x0B\x0C\x0E-\x1F\x7F])";
inline constexpr std::string_view mossGridKeptQueryValueSource = R"(^[a-zA-Z0-9_-]{1,80}$)";

struct MossGridPatternMatch {
    int32_t start = 0;
    int32_t end = 0;
    // The first capture group, -1 when the pattern has none.
    int32_t groupStart = -1;
    int32_t groupEnd = -1;

    bool operator==(const MossGridPatternMatch&) const = default;
};

// Finds the successive non-overlapping matches of a pattern, leftmost first, exactly as
// ICU's find loop reports them. Any thread may search at the same time.
class MossGridPatternSearch {
public:
    virtual ~MossGridPatternSearch() = default;

    std::vector<MossGridPatternMatch> findAll(MossGridSanitizerPattern pattern, const icu::UnicodeString& text) const;
    // The same into a list that the caller keeps (cleared first), so that its room serves again.
    void findAll(MossGridSanitizerPattern pattern, const icu::UnicodeString& text,
                 std::vector<MossGridPatternMatch>& matches) const;
    std::optional<MossGridPatternMatch> findFirst(MossGridSanitizerPattern pattern,
                                                  const icu::UnicodeString& text) const;

    // ICU's own find loop over the patterns as written. Some hostile texts make it quadratic;
    // it stays as the reference that the linear search must agree with.
    static const MossGridPatternSearch& literal();
    // The same matches in time linear in the text: a quick scan proposes the only positions
    // where a match can start, and each match is worked out there with ICU's own classes,
    // case folding and word boundaries.
    static const MossGridPatternSearch& linear();

protected:
    virtual void find(MossGridSanitizerPattern pattern, const icu::UnicodeString& text, size_t limit,
                      std::vector<MossGridPatternMatch>& matches) const = 0;
};

// The units that a text holds as far as the patterns care: a pattern cannot match a text that
// lacks the units every one of its matches holds, so its search can be left out.
class MossGridPatternPrerequisites {
public:
    explicit MossGridPatternPrerequisites(const icu::UnicodeString& text);

    bool allows(MossGridSanitizerPattern pattern) const;

private:
    unsigned present_ = 0;
};

// The start of the source-position tail (":12", ":12:34", then closing punctuation) at the
// very end of an embedded address (given as units), or its length when it has none.
int32_t mossGridSourcePositionTailStart(const char16_t* matched, int32_t length);

// The text without its control characters other than tab, line feed and carriage return.
icu::UnicodeString mossGridRemovingControlCharacters(const icu::UnicodeString& text);

// Whether a decoded query value may stay in a journal address.
bool mossGridIsKeptQueryValue(std::string_view value);

// The character classes that the linear search reads itself, as ICU reads them in the
// patterns (UTF-16 units of the basic plane; nothing outside it belongs to them).
namespace MossGridPatternClasses {
bool isSpace(char16_t unit);       // \s
bool isEmailLocal(char16_t unit);  // [A-Z0-9._%+\-] without regard to case
bool isEmailDomain(char16_t unit); // [A-Z0-9.\-] without regard to case
bool isEmailLetter(char16_t unit); // [A-Z] without regard to case
bool isToken(char16_t unit);       // [a-z0-9+/=._~\-] without regard to case
bool isBeforePath(char16_t unit);  // [A-Za-z0-9:/] without regard to case
bool isWord(UChar32 c);            // \w
// Whether case-insensitive matching may take the unit for (part of) an ASCII letter.
bool mayFoldToAsciiLetter(char16_t unit);
} // namespace MossGridPatternClasses

} // namespace mossgrid
