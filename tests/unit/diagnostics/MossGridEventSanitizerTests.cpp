#include "diagnostics/MossGridDiagnosticsStore.h"
#include "diagnostics/MossGridDiagnosticsText.h"
#include "diagnostics/MossGridEventSanitizer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

namespace mossgrid {
namespace {

using nlohmann::json;

MossGridSanitizerInputs inputs(int64_t maxFileBytes = MossGridDiagnosticsStore::defaultMaxFileBytes) {
    return {"2025-03-14T08:05:07.123Z", "0F6A2B9C-5D1E-4F3A-9B8C-7D6E5F4A3B2C", "1.1.3 (418)",
            "Debian GNU/Linux 12 (bookworm), Linux 6.1.0", maxFileBytes};
}

json sanitize(const json& event, int64_t maxFileBytes = MossGridDiagnosticsStore::defaultMaxFileBytes) {
    return MossGridEventSanitizer::sanitized(MossGridEventSanitizer::intakeCopy(event), inputs(maxFileBytes));
}

std::string repeated(std::string_view unit, size_t count) {
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += unit;
    return text;
}

int64_t characters(const json& value) {
    return MossGridDiagnosticsText::characterCount(MossGridDiagnosticsText::fromUtf8(value.get<std::string>()));
}

TEST(MossGridEventSanitizer, EmptyRecordHoldsTheStoreKeysAndTheDefaults) {
    EXPECT_EQ(sanitize(json::object()), (json{{"timestamp", "2025-03-14T08:05:07.123Z"},
                                              {"session", "0F6A2B9C-5D1E-4F3A-9B8C-7D6E5F4A3B2C"},
                                              {"appVersion", "1.1.3 (418)"},
                                              {"osVersion", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0"},
                                              {"kind", "unknown"},
                                              {"level", "error"}}));
}

TEST(MossGridEventSanitizer, KeepsOnlyKnownKeysWithValuesOfTheirType) {
    const json result = sanitize({{"timestamp", "1999-01-01T00:00:00.000Z"},
                                  {"session", "mine"},
                                  {"appVersion", "0"},
                                  {"osVersion", "other"},
                                  {"kind", ""},
                                  {"level", "warning"},
                                  {"message", 12},
                                  {"stack", json::array({"a"})},
                                  {"url", nullptr},
                                  {"page", json::object({{"a", 1}})},
                                  {"status", "404"},
                                  {"line", true},
                                  {"column", 7},
                                  {"online", "1"},
                                  {"password", "hunter2"},
                                  {"extra", "x"}});
    EXPECT_EQ(result, (json{{"timestamp", "2025-03-14T08:05:07.123Z"},
                            {"session", "0F6A2B9C-5D1E-4F3A-9B8C-7D6E5F4A3B2C"},
                            {"appVersion", "1.1.3 (418)"},
                            {"osVersion", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0"},
                            {"kind", ""},
                            {"level", "warning"},
                            {"column", 7}}));
}

TEST(MossGridEventSanitizer, ClampsNumbersAndDropsTheUnrepresentable) {
    struct Case {
        json given;
        json expected; // null: dropped
    };
    const Case cases[] = {
        {404, 404},
        {404.0, 404},
        {5'000'000'000.0, 1'000'000'000},
        {-20, -1},
        {-0.5, -0.5},
        {12.5, 12.5},
        {std::numeric_limits<double>::infinity(), nullptr},
        {-std::numeric_limits<double>::infinity(), nullptr},
        {std::nan(""), nullptr},
        {static_cast<uint64_t>(18'000'000'000'000'000'000u), 1'000'000'000},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.given.dump());
        for (const char* key : {"status", "line", "column", "durationMs"}) {
            const json result = sanitize({{key, testCase.given}});
            if (testCase.expected.is_null()) {
                EXPECT_FALSE(result.contains(key));
            } else {
                EXPECT_EQ(result.at(key).dump(), testCase.expected.dump());
            }
        }
    }
}

TEST(MossGridEventSanitizer, OnlineBecomesABoolean) {
    EXPECT_EQ(sanitize({{"online", 0}}).at("online"), false);
    EXPECT_EQ(sanitize({{"online", 2}}).at("online"), true);
    EXPECT_EQ(sanitize({{"online", -0.5}}).at("online"), true);
    EXPECT_EQ(sanitize({{"online", true}}).at("online"), true);
    EXPECT_EQ(sanitize({{"online", false}}).at("online"), false);
    EXPECT_FALSE(sanitize({{"online", "true"}}).contains("online"));
}

TEST(MossGridEventSanitizer, CutsTextsToTheirLimitInCharacters) {
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"; // one character, two code points
    const std::string accented = "e\xCC\x81";                    // one character, two code points
    struct Case {
        const char* key;
        std::string unit;
        size_t count;
        int64_t kept;
    };
    const Case cases[] = {
        {"message", "m", 3000, 2048}, {"message", "m", 2048, 2048},  {"stack", "s", 10000, 8192},
        {"method", "G", 200, 128},    {"kind", "k", 129, 128},       {"level", "l", 128, 128},
        {"revision", "r", 300, 128},  {"message", flag, 3000, 2048}, {"stack", accented, 9000, 8192},
        {"url", "a", 3000, 2048},     {"page", "p", 3000, 2048},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.key) + " of " + std::to_string(testCase.count));
        std::string text = repeated(testCase.unit, testCase.count);
        if (std::string_view(testCase.key) == "url" || std::string_view(testCase.key) == "page") text.insert(0, "/");
        const json result = sanitize({{testCase.key, text}});
        EXPECT_EQ(characters(result.at(testCase.key)), testCase.kept);
        EXPECT_TRUE(result.at(testCase.key).get<std::string>().ends_with(testCase.unit));
    }
}

TEST(MossGridEventSanitizer, IntakeCopiesAtMostTheKnownValuesAndTheirFirstCharacters) {
    const json copy = MossGridEventSanitizer::intakeCopy({{"message", repeated("\xC3\xA9", 20000)},
                                                          {"stack", "s"},
                                                          {"status", 404},
                                                          {"online", true},
                                                          {"line", "12"},
                                                          {"extra", "x"},
                                                          {"timestamp", "t"}});
    EXPECT_EQ(characters(copy.at("message")), 16384);
    EXPECT_EQ(copy,
              (json{{"message", repeated("\xC3\xA9", 16384)}, {"stack", "s"}, {"status", 404}, {"online", true}}));
    EXPECT_EQ(MossGridEventSanitizer::intakeCopy(json::array({1, 2})), json::object());
    // Invalid UTF-8 becomes replacement characters instead of failing the line's encoding.
    EXPECT_EQ(sanitize({{"message", std::string("a\xFF"
                                                "b")}})
                  .at("message"),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(MossGridEventSanitizer, CleansAddresses) {
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"https://jean:secret@app.mossgrid.fr/dossiers/7?action=open&id=7#notes",
         "https://app.mossgrid.fr/dossiers/7?action=open"},
        {"https://app.mossgrid.fr/x?v=1.2", "https://app.mossgrid.fr/x"},
        {"https://app.mossgrid.fr/x?v=2&action=edit-2&v=", "https://app.mossgrid.fr/x?v=2&action=edit-2"},
        {"https://app.mossgrid.fr/x?V=2&Action=open&v", "https://app.mossgrid.fr/x"},
        {"https://app.mossgrid.fr/x?action=", "https://app.mossgrid.fr/x"},
        {"https://app.mossgrid.fr/x?", "https://app.mossgrid.fr/x"},
        {"https://app.mossgrid.fr/x?v=%41b", "https://app.mossgrid.fr/x?v=Ab"},
        {"https://app.mossgrid.fr/x?v=abc%0A", "https://app.mossgrid.fr/x?v=abc%0A"},
        {"HTTPS://App.MossGrid.fr/A", "HTTPS://App.MossGrid.fr/A"},
        {"wss://app.mossgrid.fr:8443/socket", "wss://app.mossgrid.fr:8443/socket"},
        {"http://[::1]:8080/x#y", "http://[::1]:8080/x"},
        {"//cdn.mossgrid.fr/app.js?v=3#x", "//cdn.mossgrid.fr/app.js?v=3"},
        {"/uploads/2024/contrat.pdf?action=view", "/uploads/[fichier masqué]?action=view"},
        {"https://app.mossgrid.fr/Private/a/b.pdf?v=1#c", "https://app.mossgrid.fr/Private/[fichier masqué]?v=1"},
        {"../private", "../private"},
        {"https://app.mossgrid.fr/a;password=x", "https://app.mossgrid.fr/a;password=[masqué]"},
        {"https://app.mossgrid.fr/u/jean.dupont%40exemple.fr", "https://app.mossgrid.fr/u/[e-mail masqué]"},
        {"javascript:alert(1)", "[URL masquée]"},
        {"file:///etc/passwd", "[URL masquée]"},
        {"blob:https://app.mossgrid.fr/1", "[URL masquée]"},
        {"data:text/plain,x", "[URL masquée]"},
        {"mailto:jean@exemple.fr", "[URL masquée]"},
        {"12:34", "[URL masquée]"},
        {"https://app.mossgrid.fr/a b", "[URL masquée]"},
        {"https://app.mossgrid.fr/caf\xC3\xA9", "[URL masquée]"},
        {"https://app.mossgrid.fr/%zz", "[URL masquée]"},
        {"https://app.mossgrid.fr:80a/", "[URL masquée]"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.given);
        EXPECT_EQ(MossGridDiagnosticsStore::cleanURL(testCase.given), testCase.expected);
    }
    // The record's "url" and "page" go through the same cleaning.
    const json result = sanitize({{"url", "https://a:b@app.mossgrid.fr/?id=7"}, {"page", "file:///x"}});
    EXPECT_EQ(result.at("url"), "https://app.mossgrid.fr/");
    EXPECT_EQ(result.at("page"), "[URL masquée]");
}

TEST(MossGridEventSanitizer, CleansFreeText) {
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {"{\"password\":\"x\"}", "[contenu JSON non collecté]"},
        {" \n [1, 2, {\"a\": null}]\t\xE2\x80\xA8", "[contenu JSON non collecté]"},
        {"[object Object]", "[object Object]"},
        {"[1, 2", "[1, 2"},
        {"Erreur <DIV class=x>", "[contenu brut non collecté]"},
        {"<!DOCTYPE html><p>", "[contenu brut non collecté]"},
        {"r\xC3\xA9ponse { \"cl\xC3\xA9\" : 1", "[contenu brut non collecté]"},
        {"a <b> c", "a <b> c"},
        {"  at f (https://app.mossgrid.fr/app.js?token=x&v=2#h:12:34)\n",
         "  at f (https://app.mossgrid.fr/app.js?v=2:12:34)\n"},
        {"f@https://u:p@app.mossgrid.fr/app.js:7", "f@https://app.mossgrid.fr/app.js:7"},
        {"load file:///etc/hosts:3 failed", "load [URL masquée]:3 failed"},
        {"see /private/notes.txt and ./local.js:3:4", "see /private/[fichier masqué] and ./local.js:3:4"},
        {"Cookie: a=b; c=d\nnext line", "[identifiants masqués]\nnext line"},
        {"SET-COOKIE=id=1", "[identifiants masqués]"},
        {"Authorization: Bearer abc.def", "[identifiants masqués]"},
        {"sent bearer ABC-123_x=", "sent [jeton masqué]"},
        {"BaSiC dXNlcjpwYXNz", "[jeton masqué]"},
        {"contact jean.dupont@exemple.fr now", "contact [e-mail masqué] now"},
        {"u=jean%40exemple.fr", "u=[e-mail masqué]"},
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.SflKxwRJ end", "jwt [jeton masqué] end"},
        {"a\x01"
         "b\x07"
         "c\x1B"
         "d\te\nf\rg\x7F",
         "abcd\te\nf\rg"},
        {"", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.given);
        EXPECT_EQ(MossGridDiagnosticsStore::cleanText(testCase.given), testCase.expected);
    }
}

std::string alternatingCase(std::string text) {
    for (size_t index = 0; index < text.size(); index += 2)
        text[index] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[index])));
    return text;
}

TEST(MossGridEventSanitizer, MasksNamedSecretsWhateverTheirCase) {
    const char* names[] = {"password",   "passwd",     "pwd",          "mot de passe",  "mot_de-passe",
                           "motdepasse", "token",      "access_token", "accesstoken",   "refresh-token",
                           "api_key",    "apikey",     "secret",       "session",       "sessionid",
                           "csrf",       "csrf_token", "csrf-token",   "client_secret", "client-secret",
                           "auth_token", "auth-token", "private_key",  "private-key"};
    for (const std::string name : names) {
        for (const auto& variant : {name, alternatingCase(name)}) {
            for (const char* form : {"%s=abc", "%s: \"a b\"", "'%s' = 'x y'", "\"%s\":\"v\""}) {
                std::string input = form;
                input.replace(input.find("%s"), 2, variant);
                SCOPED_TRACE(input);
                EXPECT_EQ(MossGridDiagnosticsStore::redactSecrets(input), variant + "=[masqué]");
            }
        }
    }
    // The value runs to white space or , ; & } ]; a longer word is not a name.
    EXPECT_EQ(MossGridDiagnosticsStore::redactSecrets("token=a,b token=c]d"), "token=[masqué],b token=[masqué]]d");
    EXPECT_EQ(MossGridDiagnosticsStore::redactSecrets("tokens=a mytoken=b"), "tokens=a mytoken=b");
}

TEST(MossGridEventSanitizer, MasksNamesJoinedToAnotherWord) {
    const struct {
        const char* text;
        const char* masked;
    } rows[] = {
        {"?client_id=7&client_secret=s3cr3t&x=1", "?client_id=7&client_secret=[masqué]&x=1"},
        {"oauth_access_token=abc", "oauth_access_token=[masqué]"},
        {"X_Refresh-Token: abc", "X_Refresh-Token=[masqué]"},
        {"{\"auth_token\": \"a b\"}", "{auth_token=[masqué]}"},
        {"my_api_key=1 my-api-key=2", "my_api_key=[masqué] my-api-key=[masqué]"},
        {"ssh_private_key='-----BEGIN'", "ssh_private_key=[masqué]"},
        {"user_password=hunter2", "user_password=[masqué]"},
        // A name glued to letters is still another word.
        {"mytoken=b apikeys=c privatekey2=d", "mytoken=b apikeys=c privatekey2=d"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MossGridDiagnosticsStore::redactSecrets(row.text), row.masked);
    }
}

// Names written in camel case, as script code names its variables and fields.
TEST(MossGridEventSanitizer, MasksNamesJoinedByACaseChange) {
    const struct {
        const char* text;
        const char* masked;
    } rows[] = {
        {"userPassword=hunter2", "userPassword=[masqué]"},
        {"newPassword: \"a b\"", "newPassword=[masqué]"},
        // The quote before the compound stays; the one after the name goes with the separator.
        {"body \"currentPassword\":\"x\"", "body \"currentPassword=[masqué]"},
        {"sessionToken=abc apiToken=def", "sessionToken=[masqué] apiToken=[masqué]"},
        {"oauthAccessToken=1 userRefreshToken=2 myAuthToken=3",
         "oauthAccessToken=[masqué] userRefreshToken=[masqué] myAuthToken=[masqué]"},
        {"userApiKey=1 sshPrivateKey=2 oauthClientSecret=3 appSecret=4",
         "userApiKey=[masqué] sshPrivateKey=[masqué] oauthClientSecret=[masqué] appSecret=[masqué]"},
        {"userSessionId=1 userSession=2 xCsrfToken=3 xCsrf=4 userPwd=5 userPasswd=6",
         "userSessionId=[masqué] userSession=[masqué] xCsrfToken=[masqué] xCsrf=[masqué] userPwd=[masqué] "
         "userPasswd=[masqué]"},
        {"nouveauMotDePasse=x ancienMot_de_passe=y", "nouveauMotDePasse=[masqué] ancienMot_de_passe=[masqué]"},
        {"userPASSWORD=x", "userPASSWORD=[masqué]"},
        // Any lower-case letter before any upper-case one, beyond ASCII too.
        {"cléToken=x", "cléToken=[masqué]"},
        {"\xF0\x9D\x90\x9APassword=x", "\xF0\x9D\x90\x9APassword=[masqué]"},
        // No change from lower to upper case: another word, as before.
        {"USERPASSWORD=x userpassword=y user2Password=z", "USERPASSWORD=x userpassword=y user2Password=z"},
        {"tokenCount=3 hasTokens=1 getPasswordField: x", "tokenCount=3 hasTokens=1 getPasswordField: x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MossGridDiagnosticsStore::redactSecrets(row.text), row.masked);
        EXPECT_EQ(MossGridDiagnosticsStore::cleanText(row.text), row.masked);
    }
}

TEST(MossGridEventSanitizer, FitsTheRecordInTheSmallestFile) {
    const std::string heavy = repeated("\"\xF0\x9F\x98\x80\\", 3000); // escaped quote, emoji, escaped backslash
    json event = json::object();
    for (const char* key : {"kind", "level", "message", "stack", "url", "page", "method", "revision"})
        event[key] =
            key == std::string_view("url") || key == std::string_view("page") ? "/" + repeated("a", 3000) : heavy;
    const json result = sanitize(event, 1024);
    for (const char* key : {"kind", "level", "message", "stack", "url", "page", "method", "revision"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(result.contains(key));
        EXPECT_LE(characters(result.at(key)), 85);
    }
    EXPECT_LE(result.dump().size() + 1, 1024u);
    // With room to spare nothing is shortened beyond the limit of 85 characters.
    const json small = sanitize({{"message", repeated("m", 3000)}}, 1024);
    EXPECT_EQ(characters(small.at("message")), 85);
}

TEST(MossGridEventSanitizer, StopsShorteningWhenNothingIsLeftToShorten) {
    auto bulky = inputs(1024);
    bulky.osVersion = repeated("o", 2000);
    const json result =
        MossGridEventSanitizer::sanitized(MossGridEventSanitizer::intakeCopy({{"message", "m"}, {"kind", "k"}}), bulky);
    EXPECT_EQ(result.at("message"), "");
    EXPECT_EQ(result.at("kind"), "");
    EXPECT_EQ(result.at("level"), "");
    EXPECT_EQ(result.at("osVersion"), repeated("o", 2000));
}

} // namespace
} // namespace mossgrid
