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
    // A valid address is taken as written; a bad escape still fails.
    EXPECT_EQ(MossGridUrl::parseLenient("https://h/a%20b")->absoluteString(), "https://h/a%20b");
    EXPECT_FALSE(MossGridUrl::parseLenient("https://h/%zz"));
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
