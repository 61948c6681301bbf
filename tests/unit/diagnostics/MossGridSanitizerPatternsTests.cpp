// The linear search must find exactly what ICU's find loop finds with the patterns as written,
// on texts small enough for the literal patterns to stay fast: random texts built from the
// pieces the patterns care about, the hostile families that make the literal patterns slow,
// and realistic stack traces, messages and addresses.
#include "diagnostics/MossGridDiagnosticsText.h"
#include "diagnostics/MossGridPatternText.h"
#include "diagnostics/MossGridSanitizerPatterns.h"
#include "diagnostics/MossGridTextCleaner.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int sampleScale = 4; // the sanitizer build is several times slower
#else
constexpr int sampleScale = 1;
#endif

icu::UnicodeString u16(std::string_view utf8) { return MossGridDiagnosticsText::fromUtf8(utf8); }
std::string u8(const icu::UnicodeString& text) { return MossGridDiagnosticsText::toUtf8(text); }

// Pieces that start, continue, end or break the patterns, with characters that ICU folds into
// ASCII letters, marks and format characters around word boundaries, and other scripts.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> all = {
        "a",
        "b",
        "e",
        "x",
        "Z",
        "0",
        "7",
        "_",
        "-",
        ".",
        "..",
        "%",
        "+",
        "@",
        "%40",
        ":",
        "=",
        "/",
        "?",
        "#",
        "&",
        ";",
        ",",
        "}",
        "]",
        ")",
        "\"",
        "'",
        "<",
        ">",
        "{",
        "[",
        " ",
        "  ",
        "\t",
        "\n",
        "\r\n",
        "\x0B",
        "\x0C",
        "cookie",
        "Set-Cookie",
        "AUTHORIZATION",
        "authorization",
        "bearer",
        "Basic",
        "password",
        "PassWd",
        "pwd",
        "mot de passe",
        "Mot_de-passe",
        "motdepasse",
        "token",
        "access_token",
        "Refresh-Token",
        "api_key",
        "apikey",
        "secret",
        "session",
        "SessionId",
        "csrf",
        "csrf_token",
        "csrf-Token",
        "client_secret",
        "Client-Secret",
        "auth_token",
        "private-key",
        "PRIVATE_KEY",
        "oauth_",
        "x-",
        "eyJ",
        "eyJhbGciOiJIUzI1NiJ9",
        "eyJzdWIiOiIxIn0",
        "SflKxwRJ",
        "http://",
        "https://",
        "HTTPS://",
        "ws:",
        "wss://",
        "file:",
        "blob:",
        "data:",
        "javascript:",
        "/uploads/",
        "/Private/",
        "uploads",
        "<div",
        "< SCRIPT",
        "<!DOCTYPE",
        "<input>",
        "{\"",
        "{ \"k\" :",
        "../",
        "./",
        ".com",
        ".fr",
        ".c",
        "mail",
        "jean.dupont",
        "exemple.fr",
        "app.mossgrid.fr",
        "?action=open",
        "&v=2",
        "#frag",
        "user:pw@",
        ":12",
        ":12:34",
        ":8080",
        "\xC5\xBF",
        "\xE2\x84\xAA",
        "\xC3\x9F",
        "\xE1\xBA\x9E",
        "\xEF\xAC\x86",
        "\xC4\xB0",
        "\xC3\xA9",
        "\xCC\x81",
        "\xE2\x80\x8D",
        "\xC2\xAD",
        "\xC2\xA0",
        "\xE2\x80\xA8",
        "\xC2\x85",
        "\xF0\x9F\x98\x80",
        "\xEF\xBC\xA0",
        "\xD9\xA3",
        "\x01",
        "\x1B",
        "\x7F",
        "\xE2\x80\x8B",
        // Names that match only through case folding: ß for "ss", the long s, the Kelvin sign, ligatures.
        "paßword",
        "PAẞWD",
        "cooKie",
        "ſet-cookie",
        "toKen",
        "ſecret",
        "baſic",
        "acceß_token",
        "ﬁle:",
        "/uploadſ/",
        "<ſcript",
        "ſeßion",
        "eyJa.b.c",
        "eyJ0eXAi.eyJhIjoxfQ.c2ln",
        // Names joined to the word before them by a change from lower to upper case, and
        // letters of either case beyond ASCII and beyond the basic plane.
        "userPassword",
        "newPassword",
        "Password",
        "Token",
        "sessionToken",
        "apiToken",
        "ApiKey",
        "ClientSecret",
        "MotDePasse",
        "SessionId",
        "P",
        "T",
        "\xC3\x89",
        "\xF0\x9D\x90\x9A",
        "\xF0\x9D\x90\x80",
        "\xC7\x85",
    };
    return all;
}

std::string randomText(std::mt19937& random, int maximumPieces) {
    std::uniform_int_distribution<int> count(0, maximumPieces);
    std::uniform_int_distribution<size_t> pick(0, pieces().size() - 1);
    std::string text;
    for (int index = count(random); index > 0; --index)
        text += pieces()[pick(random)];
    return text;
}

// A repeated unit, with now and then a random piece, as a page could send on purpose.
std::string hostileText(std::mt19937& random, const std::string& unit, size_t size) {
    std::uniform_int_distribution<int> noise(0, 40);
    std::uniform_int_distribution<size_t> pick(0, pieces().size() - 1);
    std::string text;
    while (text.size() < size) {
        text += unit;
        if (noise(random) == 0) text += pieces()[pick(random)];
    }
    return text;
}

const std::vector<std::string>& hostileUnits() {
    static const std::vector<std::string> units = {
        "a.",
        "a%40",
        "a%40a.",
        "-eyJ",
        "eyJ-",
        "eyJa.b.",
        "a@",
        "a@a.aa_",
        "a.a@a.a",
        "x%40y.z%40",
        "_.",
        "%",
        "cookie ",
        "cookie:\n",
        "Authorization\t",
        "bearer ",
        "basic\n",
        "pwd:,",
        "password=\"",
        "token='",
        "\"pwd\" ",
        "xpwd:x ",
        "aPwd:,",
        "aToken=",
        "aB",
        "\xC3\xA9Secret:x ",
        "/private/a?",
        "<",
        "< ",
        "{\"",
        "{ \"a",
        "//",
        "/.",
        "../",
        "a/",
        "http:",
        "data:data:",
        ":1",
        "\xCC\x81",
        "a\xCC\x81",
        "\xC5\xBF",
        "\xE2\x84\xAA@",
        "\xC3\x9F",
        " ",
    };
    return units;
}

std::string realisticText(std::mt19937& random) {
    static const std::vector<std::string> hosts = {"app.mossgrid.fr", "cdn.mossgrid.fr", "localhost:8443", "[::1]:443",
                                                   "api.example.com"};
    static const std::vector<std::string> frames = {"handleClick",       "Object.<anonymous>",
                                                    "async loadInquiry", "HTMLButtonElement.onclick",
                                                    "Array.forEach",     "new Promise"};
    static const std::vector<std::string> queries = {
        "", "?v=1.2.3", "?action=open&id=7", "?token=abc", "?v=abc&email=a%40b.fr", "?session=1#top"};
    static const std::vector<std::string> messages = {
        "TypeError: Cannot read properties of undefined (reading 'name')",
        "Échec du chargement : 404 Not Found",
        "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.SflKxwRJSMeKKF2QT4fwpMe",
        "Utilisateur jean.dupont@exemple.fr, mot de passe : hunter2",
        "fetch failed for /uploads/2024/contrat.pdf?action=view",
        "JSON {\"a\": 1} inattendu",
        "cookie=abc; password=\"x y\"; api-key=123",
        "see ../private/notes.txt and ./local.js:3",
    };
    std::uniform_int_distribution<size_t> pickHost(0, hosts.size() - 1), pickFrame(0, frames.size() - 1),
        pickQuery(0, queries.size() - 1), pickMessage(0, messages.size() - 1);
    std::uniform_int_distribution<int> lines(1, 12), number(1, 9999), kind(0, 3);
    std::string text = messages[pickMessage(random)] + "\n";
    for (int line = lines(random); line > 0; --line) {
        switch (kind(random)) {
        case 0:
            text += "    at " + frames[pickFrame(random)] + " (https://" + hosts[pickHost(random)] +
                    "/static/js/main." + std::to_string(number(random)) + ".js" + queries[pickQuery(random)] + ":" +
                    std::to_string(number(random)) + ":" + std::to_string(number(random)) + ")\n";
            break;
        case 1:
            text += frames[pickFrame(random)] + "@https://" + hosts[pickHost(random)] +
                    "/app.js:" + std::to_string(number(random)) + "\n";
            break;
        case 2:
            text += "GET wss://" + hosts[pickHost(random)] + "/socket" + queries[pickQuery(random)] + " -> " +
                    std::to_string(number(random)) + "\n";
            break;
        default:
            text += messages[pickMessage(random)] + "\n";
        }
    }
    return text;
}

// Matches seen per pattern, so that a test can tell that its samples reach every pattern.
using MatchCounts = std::map<MossGridSanitizerPattern, size_t>;

void expectSameMatches(const icu::UnicodeString& text, MatchCounts& counts) {
    const MossGridPatternPrerequisites prerequisites(text);
    for (const auto pattern : mossGridSanitizerPatterns) {
        const auto expected = MossGridPatternSearch::literal().findAll(pattern, text);
        counts[pattern] += expected.size();
        // A search left out for want of its units would have found nothing.
        if (!prerequisites.allows(pattern)) {
            ASSERT_TRUE(expected.empty()) << mossGridPatternSource(pattern);
        }
        const auto found = MossGridPatternSearch::linear().findAll(pattern, text);
        ASSERT_EQ(found, expected) << "pattern " << mossGridPatternSource(pattern) << "\ntext: " << u8(text);
        const auto first = MossGridPatternSearch::linear().findFirst(pattern, text);
        ASSERT_EQ(first.has_value(), !expected.empty());
        if (first) {
            ASSERT_EQ(*first, expected.front());
        }
    }
}

void expectEveryPatternMatched(const MatchCounts& counts) {
    for (const auto pattern : mossGridSanitizerPatterns) {
        const auto found = counts.find(pattern);
        EXPECT_TRUE(found != counts.end() && found->second >= 10)
            << "too few samples reach " << mossGridPatternSource(pattern);
    }
}

void expectSameCleaning(const icu::UnicodeString& text) {
    const MossGridTextCleaner literal(MossGridPatternSearch::literal());
    const auto& linear = MossGridTextCleaner::standard();
    ASSERT_EQ(u8(linear.redactSecrets(text)), u8(literal.redactSecrets(text))) << u8(text);
    ASSERT_EQ(u8(linear.cleanURL(text)), u8(literal.cleanURL(text))) << u8(text);
    ASSERT_EQ(u8(linear.cleanText(text)), u8(literal.cleanText(text))) << u8(text);
}

TEST(MossGridSanitizerPatterns, LinearSearchFindsWhatTheLiteralPatternsFindOnRandomTexts) {
    std::mt19937 random(20240314);
    MatchCounts counts;
    for (int sample = 0; sample < 6000 / sampleScale; ++sample) {
        const auto text = u16(randomText(random, sample % 3 == 0 ? 120 : 25));
        expectSameMatches(text, counts);
        expectSameCleaning(text);
        if (HasFatalFailure()) return;
    }
    expectEveryPatternMatched(counts);
}

TEST(MossGridSanitizerPatterns, LinearSearchFindsWhatTheLiteralPatternsFindOnHostileFamilies) {
    std::mt19937 random(7);
    MatchCounts counts;
    for (const auto& unit : hostileUnits()) {
        for (const size_t size : {1u, 7u, 64u, 700u, 2000u}) {
            SCOPED_TRACE(unit + " x " + std::to_string(size));
            const auto text = u16(hostileText(random, unit, size));
            expectSameMatches(text, counts);
            expectSameCleaning(text);
            if (HasFatalFailure()) return;
        }
    }
    expectEveryPatternMatched(counts);
}

// Texts where backtracking decides the match's end.
TEST(MossGridSanitizerPatterns, LinearSearchFindsWhatTheLiteralPatternsFindOnBacktrackingTexts) {
    MatchCounts counts;
    for (const char* text : {"cookie: \n",
                             "cookie:\t\r\n",
                             "cookie=\n",
                             "Authorization:   ",
                             "cookie: \n\nnext",
                             "set-cookie=",
                             "cookie :x",
                             "bearer \t",
                             "bearer  x",
                             "basic\n=",
                             "a@b.cc_",
                             "a@b.cc.dd9",
                             "a%40b.cc%40d.ee",
                             "a@b.c-d.ee",
                             "x.y@z.co\xCC\x81",
                             "eyJa.b.c-",
                             "eyJa.b.c--d",
                             "eyJa.b.",
                             "-eyJa.b.c",
                             "token=\"a b",
                             "token='a",
                             "token = ,",
                             "pwd:\"\"",
                             "csrf_tokens=1",
                             "sessionid:1",
                             "sessionId=",
                             "userPassword=",
                             "xToken:\"",
                             "aTokenToken=x",
                             "a\"Token\"=x",
                             "a'Pwd=x",
                             "\xF0\x9D\x90\x9AToken=x",
                             "a\xCC\x81Token=x",
                             "<html",
                             "<htmlx",
                             "< \tdiv>",
                             "{\"\":1}",
                             "{ \"a\"\n:1}",
                             "x/uploads/a#b",
                             "/private/",
                             "../x",
                             ".../x",
                             "a./x",
                             "_/x",
                             "data:",
                             "data: x",
                             "wß:x",
                             "httpß:/x"}) {
        expectSameMatches(u16(text), counts);
        expectSameCleaning(u16(text));
        if (HasFatalFailure()) return;
    }
}

TEST(MossGridSanitizerPatterns, LinearSearchFindsWhatTheLiteralPatternsFindOnRealisticTraces) {
    std::mt19937 random(1789);
    MatchCounts counts;
    for (int sample = 0; sample < 1500 / sampleScale; ++sample) {
        const auto text = u16(realisticText(random));
        expectSameMatches(text, counts);
        expectSameCleaning(text);
        if (HasFatalFailure()) return;
    }
    expectEveryPatternMatched(counts);
}

// Addresses made of the few pieces that decide whether cleaning changes one: the journal's
// cleaner tells the plain ones from their units and leaves them as they are.
TEST(MossGridSanitizerPatterns, TheJournalsShortcutsGiveWhatTheStepsAsWrittenGive) {
    static const std::vector<std::string> addressPieces = {
        "http:", "HTTPS:", "ws:", "wSs:", "file:", "data:", "x:", "h_t:", "ht~tp:", "//", "/", "a", "Z", "0", "-", "_",
        "~", ".", "..", "./", ":", ":80", ":8a", "::", "uploads/", "UpLoads/", "private/", "uploads", "Private",
        "cookie:", "PWD:", "token:", "session:", "csrf:", "key:", "secret:", "eyJ", "eyJa.b.c", "J", "?", "#", "@",
        "%40", "%", "[::1]", "]", " ", ":12:34", "\xC5\xBF", "\xEF\xAC\x81le:",
        // Users, queries and fragments that cleaning drops or keeps.
        "u:p@", "a@", "?v=1", "?v=1.2", "&v=2", "&action=open", "?action=", "&V=3", "v=", "=", "&", "&&", "#f",
        "#a/b?c", "!$'()*+,;", "\"", "'", "%61ction=x", std::string(81, 'x')};
    const MossGridTextCleaner literal(MossGridPatternSearch::literal());
    const auto& journal = MossGridTextCleaner::standard();
    // Each just inside or just outside what the shortcut takes.
    for (const char* address : {"http://a.fr/x",
                                "/eyJa.b.c",
                                "/eyja.b.c",
                                "http://a:8a/",
                                "http://a:80/",
                                "http://:/",
                                "//a:b/c",
                                "/a:b",
                                "http://a/cookie:x",
                                "http://a/cookies:x",
                                "/pwd:x",
                                "/pw:x",
                                "/x/Private/y",
                                "/x/privates/y",
                                "/uploads",
                                "wss://a",
                                "WS:x",
                                "data:x",
                                "file:///a",
                                "h-t:x",
                                "./a:b",
                                "../a",
                                "ftp://a",
                                "/a~b_c-d.e",
                                "https://u:p@h.fr/x?a=1&v=2#f",
                                "https://h.fr/x?v=2&action=edit-2&v=",
                                "https://u@h:8a/?v=1",
                                "https://h/x?v=1#f#g",
                                "//u@h/a?&&v=1&",
                                "/a@b/?v=1",
                                "http://h/pwd:?v=1",
                                "http://h/x?v=eyJ",
                                "http://u:p@h/uploads/a?v=1",
                                "http://h/x?%76=1",
                                "http://h/x?v=1%",
                                "http:u@h?v=1",
                                "https://u\"@h/x?v=1",
                                "https://h/x?v=1'\"#f",
                                "https://h/x?v=1#f\"",
                                "https://h/x?v=1&v=2"}) {
        ASSERT_EQ(u8(journal.cleanURL(u16(address))), u8(literal.cleanURL(u16(address)))) << address;
        ASSERT_EQ(u8(journal.cleanText(u16(address))), u8(literal.cleanText(u16(address)))) << address;
    }
    std::mt19937 random(1234);
    std::uniform_int_distribution<size_t> pick(0, addressPieces.size() - 1);
    std::uniform_int_distribution<int> count(1, 8);
    int unchanged = 0;
    for (int sample = 0; sample < 30000 / sampleScale; ++sample) {
        std::string address;
        for (int index = count(random); index > 0; --index)
            address += addressPieces[pick(random)];
        const auto text = u16(address);
        const auto cleaned = literal.cleanURL(text);
        ASSERT_EQ(u8(journal.cleanURL(text)), u8(cleaned)) << address;
        ASSERT_EQ(u8(journal.cleanText(text)), u8(literal.cleanText(text))) << address;
        ASSERT_EQ(u8(journal.cleanText("at " + text + ":1:2")), u8(literal.cleanText("at " + text + ":1:2")))
            << address;
        unchanged += cleaned == text;
    }
    // The samples reach both sides of the shortcut.
    EXPECT_GT(unchanged, 3000 / sampleScale);
    EXPECT_LT(unchanged, 27000 / sampleScale);
}

std::unique_ptr<icu::RegexPattern> compiled(std::string_view source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(u16(source), 0, parseError, status));
    EXPECT_TRUE(U_SUCCESS(status)) << source;
    return pattern;
}

TEST(MossGridSanitizerPatterns, SmallPatternsAgreeWithTheirIcuForm) {
    const auto tail = compiled(mossGridSourcePositionTailSource);
    const auto control = compiled(mossGridControlCharacterSource);
    const auto queryValue = compiled(mossGridKeptQueryValueSource);
    const std::vector<std::string> endings = {
        ":", "1",  ":1",       ":12:34",      ":1:2:3",           "::1", ":12)", ":1:2),;.",
        ")", ":a", "\xD9\xA3", ":\xD9\xA3:1", "\xF0\x9D\x9F\x8E", "x",   ",",    ";"};
    std::mt19937 random(42);
    std::uniform_int_distribution<size_t> pickEnding(0, endings.size() - 1);
    std::uniform_int_distribution<int> count(0, 5);
    for (int sample = 0; sample < 20000 / sampleScale; ++sample) {
        std::string text = randomText(random, 4);
        for (int index = count(random); index > 0; --index)
            text += endings[pickEnding(random)];
        const auto unicode = u16(text);
        UErrorCode status = U_ZERO_ERROR;

        // The tail is looked for only in embedded addresses, which hold no white space.
        const char16_t* units = unicode.getBuffer();
        if (std::none_of(units, units + unicode.length(), MossGridPatternClasses::isSpace)) {
            std::unique_ptr<icu::RegexMatcher> matcher(tail->matcher(unicode, status));
            const int32_t expected = matcher->find() ? matcher->start(status) : unicode.length();
            ASSERT_EQ(mossGridSourcePositionTailStart(unicode.getBuffer(), unicode.length()), expected) << text;
        }

        std::unique_ptr<icu::RegexMatcher> controls(control->matcher(unicode, status));
        ASSERT_EQ(u8(mossGridRemovingControlCharacters(unicode)), u8(controls->replaceAll(u"", status))) << text;

        std::unique_ptr<icu::RegexMatcher> value(queryValue->matcher(unicode, status));
        ASSERT_EQ(mossGridIsKeptQueryValue(text), static_cast<bool>(value->find())) << text;
    }
    for (const char* value : {"abc", "a", "", "A-_9", "abc\n", "abc\r\n", "abc\r", "abc\n\n", "abc\xC2\x85",
                              "abc\xE2\x80\xA8", "abc\x0B", "1.2", "\nabc"}) {
        UErrorCode status = U_ZERO_ERROR;
        const auto unicode = u16(value);
        std::unique_ptr<icu::RegexMatcher> matcher(queryValue->matcher(unicode, status));
        EXPECT_EQ(mossGridIsKeptQueryValue(value), static_cast<bool>(matcher->find())) << value;
    }
    EXPECT_TRUE(mossGridIsKeptQueryValue(std::string(80, 'a')));
    EXPECT_FALSE(mossGridIsKeptQueryValue(std::string(81, 'a')));
}

// The classes that the linear search reads itself must be ICU's, character for character.
TEST(MossGridSanitizerPatterns, CharacterClassesAreIcusOwn) {
    struct Case {
        const char* pattern;
        bool (*member)(char16_t);
    };
    const Case cases[] = {
        {R"(\s)", MossGridPatternClasses::isSpace},
        {R"((?i)[A-Z0-9._%+\-])", MossGridPatternClasses::isEmailLocal},
        {R"((?i)[A-Z0-9.\-])", MossGridPatternClasses::isEmailDomain},
        {R"((?i)[A-Z])", MossGridPatternClasses::isEmailLetter},
        {R"((?i)[a-z0-9+/=._~\-])", MossGridPatternClasses::isToken},
        {R"((?i)[A-Za-z0-9:/])", MossGridPatternClasses::isBeforePath},
        {R"(\w)", [](char16_t unit) { return MossGridPatternClasses::isWord(unit); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.pattern);
        const auto pattern = compiled(testCase.pattern);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
        for (UChar32 c = 0; c <= 0xFFFF; ++c) {
            if (U_IS_SURROGATE(c)) continue;
            const icu::UnicodeString single(c);
            matcher->reset(single);
            ASSERT_EQ(testCase.member(static_cast<char16_t>(c)), static_cast<bool>(matcher->matches(status)))
                << std::hex << c;
        }
        // Beyond the basic plane only word characters exist.
        const bool beyond = testCase.member == cases[std::size(cases) - 1].member;
        for (UChar32 c = 0x10000; c <= 0x10FFFF; c += 0x3F) {
            const icu::UnicodeString single(c);
            matcher->reset(single);
            ASSERT_EQ(beyond && MossGridPatternClasses::isWord(c), static_cast<bool>(matcher->matches(status)))
                << std::hex << c;
        }
    }
    // ICU takes these for ASCII letters without regard to case; others in their place fail.
    for (const char16_t unit : {u'\u017F', u'\u212A', u'\u00DF', u'\u1E9E', u'\uFB06', u'\u0130'})
        EXPECT_TRUE(MossGridPatternClasses::mayFoldToAsciiLetter(unit)) << std::hex << static_cast<int>(unit);
    for (const char16_t unit : {u'\u00E9', u'\u0301', u'\uFF20', u'\u212B', u'a'})
        EXPECT_FALSE(MossGridPatternClasses::mayFoldToAsciiLetter(unit)) << std::hex << static_cast<int>(unit);
}

// Word boundaries decide where most patterns may start or end; a change from lower to upper
// case where a secret's name may start. Both are looked at in the case-insensitive patterns.
TEST(MossGridSanitizerPatterns, WordBoundariesAndCaseChangesAreIcus) {
    const struct {
        const char* pattern;
        bool (MossGridPatternText::*holds)(int32_t) const;
    } cases[] = {
        {R"((?i)\b)", &MossGridPatternText::isWordBoundary},
        {R"((?i)(?-i:(?<=\p{Ll})(?=\p{Lu})))", &MossGridPatternText::isCaseChange},
    };
    const std::vector<std::string> units = {"a",
                                            "Z",
                                            "7",
                                            "_",
                                            "-",
                                            " ",
                                            ".",
                                            "\xCC\x81",
                                            "\xCC\x80",
                                            "\xE2\x80\x8D",
                                            "\xE2\x80\x8C",
                                            "\xC2\xAD",
                                            "\xE2\x80\x8B",
                                            "\xEF\xBB\xBF",
                                            "\xC3\xA9",
                                            "\xC3\x89",
                                            "\xC7\x85",
                                            "\xD7\x90",
                                            "\xE4\xB8\xAD",
                                            "\xD9\xA3",
                                            "\xF0\x9D\x90\x80",
                                            "\xF0\x9D\x90\x9A",
                                            "\xF0\x9D\x9F\x8E",
                                            "\xF0\x9F\x98\x80",
                                            "\xF0\x9F\x8F\xBD",
                                            "\xE0\xA5\x8D",
                                            "\xC5\xBF",
                                            "\xE2\x84\xAA"};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.pattern);
        const auto pattern = compiled(testCase.pattern);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
        std::mt19937 random(5);
        std::uniform_int_distribution<size_t> pick(0, units.size() - 1);
        std::uniform_int_distribution<int> count(0, 7);
        for (int sample = 0; sample < 20000 / sampleScale; ++sample) {
            std::string text;
            for (int index = count(random); index > 0; --index)
                text += units[pick(random)];
            const auto unicode = u16(text);
            const MossGridPatternText view{unicode.getBuffer(), unicode.length(), mossGridPatternTables()};
            matcher->reset(unicode);
            for (int32_t index = 0; index <= unicode.length(); ++index) {
                if (index < unicode.length() && U16_IS_TRAIL(unicode.charAt(index))) continue;
                ASSERT_EQ((view.*testCase.holds)(index), static_cast<bool>(matcher->lookingAt(index, status)))
                    << text << " at " << index;
            }
        }
    }
}

} // namespace
} // namespace mossgrid
