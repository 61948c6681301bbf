#include "support/MossGridPercentDecoding.h"
#include "support/MossGridUrl.h"

#include <gtest/gtest.h>

namespace mossgrid {
namespace {

TEST(MossGridUrl, ExposesEveryPartAsWritten) {
    const auto url = MossGridUrl::parse("HTTPS://jean:secret@App.Example.FR:8443/a%20b/c/?action=voir&v=2&flag#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "HTTPS");
    EXPECT_EQ(url->user(), "jean");
    EXPECT_EQ(url->password(), "secret");
    EXPECT_EQ(url->host(), "App.Example.FR");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a b/c");
    EXPECT_EQ(url->encodedPath(), "/a%20b/c/");
    EXPECT_EQ(url->query(), "action=voir&v=2&flag");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->absoluteString(), "HTTPS://jean:secret@App.Example.FR:8443/a%20b/c/?action=voir&v=2&flag#frag");
    const std::vector<MossGridQueryItem> items{{"action", "voir"}, {"v", "2"}, {"flag", std::nullopt}};
    EXPECT_EQ(url->queryItems(), items);
}

TEST(MossGridUrl, LeavesAbsentPartsAbsent) {
    const struct {
        const char* text;
        std::optional<std::string> host;
        std::string path;
    } cases[] = {
        {"https://example.com", "example.com", ""}, {"https://example.com/", "example.com", "/"},
        {"about:blank", std::nullopt, "blank"},     {"file:///etc/hosts", std::nullopt, "/etc/hosts"},
        {"https://[::1]/x/", "::1", "/x"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const auto url = MossGridUrl::parse(row.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host(), row.host);
        EXPECT_EQ(url->path(), row.path);
        EXPECT_FALSE(url->port());
        EXPECT_FALSE(url->user());
        EXPECT_FALSE(url->query());
        EXPECT_FALSE(url->fragment());
    }
}

TEST(MossGridUrl, RefusesTextThatIsNotAUri) {
    for (const char* text : {"https://h/a b", "https://h/%zz", "https://h/?q=%", "https://h:99999/", "https://h/é",
                             "https://h/<x>", "", "no scheme"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(MossGridUrl::parse(text));
    }
}

TEST(MossGridUrl, LenientParsingEncodesWhatTheEngineLeavesRaw) {
    const auto data = MossGridUrl::parseLenient("data:text/html,<p class=\"a\">é</p>");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->scheme(), "data");
    EXPECT_FALSE(data->host());
    EXPECT_EQ(data->path(), "text/html,<p class=\"a\">é</p>");
    EXPECT_EQ(data->absoluteString(), "data:text/html,%3Cp%20class=%22a%22%3E%C3%A9%3C/p%3E");
    // A valid address is taken as written.
    EXPECT_EQ(MossGridUrl::parseLenient("https://h/a%20b")->absoluteString(), "https://h/a%20b");
}

// Addresses as the engine writes them (WHATWG URLs): each one is read, with the parts the rules
// look at.
TEST(MossGridUrl, LenientParsingReadsEveryAddressTheEngineWrites) {
    const struct {
        const char* text;
        const char* scheme;
        std::optional<std::string> host;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    } rows[] = {
        {"https://other.example/?remise=10%", "https", "other.example", "/", "remise=10%25", std::nullopt},
        {"https://h/?q=100%", "https", "h", "/", "q=100%25", std::nullopt},
        {"https://h/a%zz/%4?x=%2", "https", "h", "/a%zz/%4", "x=%252", std::nullopt},
        {"https://h/?f={a}|b^c", "https", "h", "/", "f=%7Ba%7D%7Cb%5Ec", std::nullopt},
        {"https://h/p|q^r?a=`b`", "https", "h", "/p|q^r", "a=%60b%60", std::nullopt},
        {"https://h/#x`y", "https", "h", "/", std::nullopt, "x%60y"},
        {"https://mossgrid.test/login.html?next=a|b", "https", "mossgrid.test", "/login.html", "next=a%7Cb",
         std::nullopt},
        {"https://h/a[b]?c[d]=1", "https", "h", "/a[b]", "c[d]=1", std::nullopt},
        {"data:text/html,<script>alert('x')</script> 100% {}", "data", std::nullopt,
         "text/html,<script>alert('x')</script> 100% {}", std::nullopt, std::nullopt},
        {"data:text/html;base64,PGI+aGk8L2I+", "data", std::nullopt, "text/html;base64,PGI+aGk8L2I+", std::nullopt,
         std::nullopt},
        {"data:,a\"b\\c#frag", "data", std::nullopt, ",a\"b\\c", std::nullopt, "frag"},
        {"blob:https://mossgrid.test/0f2c-11", "blob", std::nullopt, "https://mossgrid.test/0f2c-11", std::nullopt,
         std::nullopt},
        {"custom-app:open?id={1}", "custom-app", std::nullopt, "open", "id=%7B1%7D", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto url = MossGridUrl::parseLenient(row.text);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), row.scheme);
        EXPECT_EQ(url->host(), row.host);
        EXPECT_EQ(url->path(), row.path);
        EXPECT_EQ(url->query(), row.query);
        EXPECT_EQ(url->fragment(), row.fragment);
    }
    // The strict reading still refuses them.
    EXPECT_FALSE(MossGridUrl::parse("https://h/?q=100%"));
    EXPECT_FALSE(MossGridUrl::parse("https://h/?f={a}|b^c"));
}

TEST(MossGridPercentDecoding, DecodesStrictly) {
    EXPECT_EQ(percentDecodeStrict("a%20b%2Fc%C3%A9"), "a b/cé");
    EXPECT_EQ(percentDecodeStrict("plain"), "plain");
    EXPECT_EQ(percentDecodeStrict(""), "");
    for (const char* bad : {"%", "a%", "a%2", "%zz", "%2g", "%FF", "%C3"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(percentDecodeStrict(bad));
    }
}

} // namespace
} // namespace mossgrid
