/*
 * Tests the updater's two address checks against one expected host. checkUpdateAddress should
 * accept an https address on that host, with any letter case and port, and refuse the rest with
 * one of two codes. followUpdateRedirect resolves a Location value against the current address and
 * should accept it only for https on the same host and port, within a redirect limit. Each test
 * walks a table of rows, and SCOPED_TRACE tags any failure with its row. A third test checks
 * updateAddressHost, which gives the bare host of an address or an empty string.
 */
#include "updates/MossGridUpdateAddress.h"
#include "updates/MossGridUpdaterError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mossgrid::test {
namespace {

using Code = MossGridUpdaterErrorCode;

// Expected host passed to every check; the refusal messages quote it back.
constexpr const char* host = "mossgrid.test";
// Default current address for redirect rows; relative Location values resolve against its
// "/desktop/linux/" folder.
constexpr const char* feed = "https://mossgrid.test/desktop/linux/releases.json";

// One address and the refusal it must draw.
struct AddressRow {
    std::string url;
    // Absent: the request may go there.
    std::optional<Code> refusal;
};

// Non-https or unparsable addresses give insecureAddress; https on a different host gives
// redirectRefused. A host with an empty authority, or one hidden behind user info before '@', also
// counts as a different host.
TEST(MossGridUpdateAddressTest, RequestsGoOnlyToHttpsOnTheirHost) {
    const std::vector<AddressRow> rows{
        {feed, std::nullopt},
        {"https://MOSSGRID.TEST/desktop/linux/releases.json", std::nullopt},
        {"HTTPS://mossgrid.test/releases.json", std::nullopt},
        {"https://mossgrid.test:8443/releases.json", std::nullopt},
        {"http://mossgrid.test/releases.json", Code::insecureAddress},
        {"ftp://mossgrid.test/releases.json", Code::insecureAddress},
        {"file:///etc/passwd", Code::insecureAddress},
        {"/desktop/linux/releases.json", Code::insecureAddress},
        {"not an address", Code::insecureAddress},
        {"", Code::insecureAddress},
        {"https://other.test/releases.json", Code::redirectRefused},
        {"https://app.mossgrid.test/releases.json", Code::redirectRefused},
        {"https://mossgrid.test.other.test/releases.json", Code::redirectRefused},
        {"https://mossgrid.test@other.test/releases.json", Code::redirectRefused},
        {"https:///releases.json", Code::redirectRefused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        // `host` is the only host allowed.
        const auto checked = checkUpdateAddress(row.url, host);
        if (!row.refusal) {
            // GoogleTest streams the message only when the expectation fails, so error() is read
            // only on a refused result.
            EXPECT_TRUE(checked.ok()) << checked.error().description;
            continue;
        }
        // ASSERT stops this row's checks before error() would be read from an accepted result.
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().domain, MossGridUpdaterErrorDomain);
        EXPECT_EQ(checked.error().code, static_cast<long>(*row.refusal));
        EXPECT_FALSE(checked.error().description.empty());
    }
}

// The refusal text is French and quotes the expected host in parentheses.
TEST(MossGridUpdateAddressTest, ARefusedHostIsNamedInFrench) {
    const auto checked = checkUpdateAddress("https://other.test/", host);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().description, "Les mises à jour ne viennent que du service MossGrid (mossgrid.test).");
}

// Without an expected host, the host is taken from the address itself: the port is dropped, and an
// unparsable address or an empty authority gives an empty string.
TEST(MossGridUpdateAddressTest, WithoutAGivenHostATransferStaysOnItsAddresssOwn) {
    EXPECT_EQ(updateAddressHost("https://app.mossgrid.test/desktop/linux/mossgrid.deb"), "app.mossgrid.test");
    EXPECT_EQ(updateAddressHost("https://app.mossgrid.test:8443/x"), "app.mossgrid.test");
    EXPECT_EQ(updateAddressHost("not an address"), "");
    EXPECT_EQ(updateAddressHost("https:///x"), "");
}

// One redirect: the current address, the Location value (absent when the response had none) and
// the redirects already followed.
struct RedirectRow {
    std::string current;
    std::optional<std::string> location;
    int redirectsFollowed = 0;
    // Absent: refused.
    std::optional<std::string> next;
};

// Relative, query-only and scheme-relative Location values resolve against `current`, and the host
// keeps the case the Location wrote. Any change of scheme, host or port is refused, including a
// written ":443" against no port. Four earlier redirects still pass, while five do not.
TEST(MossGridUpdateAddressTest, RedirectsAreFollowedOnlyToHttpsOnTheSameHostAndPort) {
    const std::vector<RedirectRow> rows{
        {feed, "/desktop/linux/other.json", 0, "https://mossgrid.test/desktop/linux/other.json"},
        {feed, "other.json", 0, "https://mossgrid.test/desktop/linux/other.json"},
        {feed, "https://mossgrid.test/moved.json", 0, "https://mossgrid.test/moved.json"},
        {feed, "//mossgrid.test/moved.json", 0, "https://mossgrid.test/moved.json"},
        {feed, "https://MOSSGRID.test/moved.json", 0, "https://MOSSGRID.test/moved.json"},
        {feed, "?v=2", 0, "https://mossgrid.test/desktop/linux/releases.json?v=2"},
        {"https://mossgrid.test:8443/feed.json", "/moved.json", 0, "https://mossgrid.test:8443/moved.json"},
        {feed, "/moved.json", 4, "https://mossgrid.test/moved.json"},
        // The sixth redirect in a row is one too many.
        {feed, "/moved.json", 5, std::nullopt},
        {feed, std::nullopt, 0, std::nullopt},
        {feed, "http://mossgrid.test/moved.json", 0, std::nullopt},
        {feed, "//other.test/moved.json", 0, std::nullopt},
        {feed, "https://other.test/moved.json", 0, std::nullopt},
        {feed, "https://app.mossgrid.test/moved.json", 0, std::nullopt},
        {feed, "https://mossgrid.test.other.test/moved.json", 0, std::nullopt},
        {feed, "https://mossgrid.test@other.test/moved.json", 0, std::nullopt},
        {feed, "https://mossgrid.test:8443/moved.json", 0, std::nullopt},
        // The port is compared as written, the default one included.
        {feed, "https://mossgrid.test:443/moved.json", 0, std::nullopt},
        {"https://mossgrid.test:8443/feed.json", "https://mossgrid.test/moved.json", 0, std::nullopt},
        {feed, "javascript:alert(1)", 0, std::nullopt},
        {feed, "data:application/json,{}", 0, std::nullopt},
        {feed, "file:///etc/passwd", 0, std::nullopt},
        {feed, "blob:https://mossgrid.test/1", 0, std::nullopt},
    };
    for (const auto& row : rows) {
        // Labels each row with its current address, its Location (or "(none)") and its count.
        SCOPED_TRACE(row.current + " -> " + row.location.value_or("(none)") + " after " +
                     std::to_string(row.redirectsFollowed));
        // The redirect count is passed in by the caller rather than tracked by
        // followUpdateRedirect.
        const auto followed = followUpdateRedirect(row.current, row.location, host, row.redirectsFollowed);
        if (row.next) {
            ASSERT_TRUE(followed.ok()) << followed.error().description;
            EXPECT_EQ(followed.value(), *row.next);
            continue;
        }
        // value() is streamed only on failure, that is when a refused row was accepted.
        ASSERT_FALSE(followed.ok()) << followed.value();
        EXPECT_EQ(followed.error().domain, MossGridUpdaterErrorDomain);
        EXPECT_EQ(followed.error().code, static_cast<long>(Code::redirectRefused));
        // Every refusal, whatever its cause, carries this same message naming https and the
        // expected host.
        EXPECT_EQ(followed.error().description, "Le service des mises à jour a redirigé vers une adresse refusée : les "
                                                "mises à jour ne viennent que de https://mossgrid.test.");
    }
}

} // namespace
} // namespace mossgrid::test
