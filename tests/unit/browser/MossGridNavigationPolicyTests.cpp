/*
 * Checks the navigation policy's free functions: the home address, recognition of the service
 * host, blocking of addresses whose first resolved path segment is "test", when a navigation
 * returns home, and which load errors are cancellations of such blocked addresses. Case texts
 * write the service host as "H", and withHost expands it before parsing, so the tests hold for
 * whatever host the build names. The url helper parses an expanded text. If parsing fails, it
 * records a test failure and returns the home address, so the row still runs rather than the test
 * stopping.
 */
#include "browser/MossGridNavigationPolicy.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace mossgrid {
namespace {

namespace Policy = MossGridNavigationPolicy;

// The tests are written against whatever service host the build names: "H" in a case text
// stands for it.
std::string withHost(std::string text) {
    // The search resumes just past the inserted host, so an "H" inside the host itself is never
    // replaced again.
    const std::string& host = Policy::serviceHost();
    for (auto at = text.find('H'); at != std::string::npos; at = text.find('H', at + host.size())) {
        text.replace(at, 1, host);
    }
    return text;
}

// g_ascii_toupper changes only ASCII letters and ignores the locale, so the result depends only on
// the input bytes.
std::string uppercased(std::string text) {
    for (char& c : text)
        c = static_cast<char>(g_ascii_toupper(c));
    return text;
}

MossGridUrl url(const std::string& text) {
    // Both the parse and the failure message use the expanded text, so a failure shows the real
    // address rather than its "H" form.
    auto parsed = MossGridUrl::parse(withHost(text));
    EXPECT_TRUE(parsed.has_value()) << "cannot parse " << withHost(text);
    return parsed.value_or(Policy::homeURL());
}

TEST(MossGridNavigationPolicy, HomeIsTheServiceRootOverHttps) {
    const auto& home = Policy::homeURL();
    EXPECT_EQ(home.absoluteString(), "https://" + Policy::serviceHost() + "/");
    EXPECT_EQ(home.scheme(), "https");
    EXPECT_EQ(home.host(), Policy::serviceHost());
    EXPECT_FALSE(home.port().has_value());
    EXPECT_EQ(home.path(), "/");
    // A second call yields the same object, so homeURL hands out a reference to one stored value
    // rather than building a new one each time.
    EXPECT_EQ(&Policy::homeURL(), &home);
}

// The rows show that matching ignores letter case and leading or trailing dots and accepts
// subdomains of any depth. A name that only ends with the host's letters ("evil" + host) or
// continues past it is rejected, and so are "" and ".".
TEST(MossGridNavigationPolicy, RecognisesTheServiceHostAndItsSubdomains) {
    const std::string host = Policy::serviceHost();
    const struct {
        std::string host;
        bool expected;
    } cases[] = {
        {host, true},
        {uppercased(host), true},
        {"." + host + ".", true},
        {".." + host + "...", true},
        {"app." + host, true},
        {"a.b." + host, true},
        {"APP." + uppercased(host), true},
        {host + ".example.com", false},
        {"evil" + host, false},
        {"", false},
        {".", false},
        {"example.com", false},
    };
    for (const auto& row : cases) {
        // SCOPED_TRACE names the host of the failing row, because the loop itself gives no other
        // clue.
        SCOPED_TRACE(row.host);
        EXPECT_EQ(Policy::isMossGridHost(row.host), row.expected);
    }
}

// Holds one address in its "H" form and whether blocksTestSpace must return true for it.
struct AddressCase {
    const char* address;
    bool expected;
};

class BlocksTestSpace : public testing::TestWithParam<AddressCase> {};

TEST_P(BlocksTestSpace, JudgesTheFirstResolvedSegment) {
    // The streamed address is the expanded one, so a failing parameter can be read directly.
    EXPECT_EQ(Policy::blocksTestSpace(url(GetParam().address)), GetParam().expected) << withHost(GetParam().address);
}

// Decoded backslashes act as separators: "/x%5C..%5Ctest" becomes "/x\..\test", which resolves to
// "/test". In the nested case each pass turns one "%25" into "%": %2525252574 becomes %25252574,
// then %252574, then %2574, then %74, and finally "t".
INSTANTIATE_TEST_SUITE_P(MossGridNavigationPolicy, BlocksTestSpace,
                         testing::Values(
                             // Blocked, however the segment is written.
                             AddressCase{"https://H/test", true}, AddressCase{"https://H/TEST", true},
                             AddressCase{"https://H/Test/page", true}, AddressCase{"https://H/test/", true},
                             AddressCase{"https://H//test", true}, AddressCase{"https://H/a/../test", true},
                             AddressCase{"https://H/./test", true}, AddressCase{"https://H/../test", true},
                             AddressCase{"https://H/%5Ctest", true}, AddressCase{"https://H/%2574est", true},
                             AddressCase{"https://app.H/test?x=1#y", true}, AddressCase{"http://H:8443/test", true},
                             AddressCase{"https://H/x%5C..%5Ctest", true},
                             // Four extra passes unwrap five escapings in all.
                             AddressCase{"https://H/%2525252574est", true},
                             // Invalid UTF-8 keeps the escapes: the dot segments still resolve.
                             AddressCase{"https://H/%FF/../test", true},
                             // Not blocked.
                             AddressCase{"https://H/tests", false}, AddressCase{"https://H/test.html", false},
                             AddressCase{"https://H/x/test", false}, AddressCase{"https://H/", false},
                             AddressCase{"https://H", false}, AddressCase{"https://example.com/test", false},
                             AddressCase{"https://evilH/test", false}, AddressCase{"about:blank", false},
                             // Escaped once more than the passes unwrap: stays escaped.
                             AddressCase{"https://H/%252525252574est", false},
                             // A lone "%" left after the first decoding stops the passes there.
                             AddressCase{"https://H/%25%2574est", false},
                             AddressCase{"https://H/%25/..%2Ftest", true}));

// A navigation returns home only in the main frame and only from no previous address, about:blank,
// or exactly "/login.html" on the bare service host over https. An explicit 443 port, a query or a
// fragment is still accepted. Any other port, a subdomain, http, or a different letter case in the
// path is not.
TEST(MossGridNavigationPolicy, ReturnsHomeOnlyFromNothingBlankOrTheLoginPage) {
    const struct {
        const char* from; // nullptr: no address
        bool isMainFrame;
        bool expected;
    } cases[] = {
        {nullptr, true, true},
        {"about:blank", true, true},
        {"https://H/login.html", true, true},
        {"https://H:443/login.html", true, true},
        {"https://H/login.html?next=%2F#top", true, true},
        {nullptr, false, false},
        {"about:blank", false, false},
        {"https://H/login.html", false, false},
        {"https://app.H/login.html", true, false},
        {"https://H:8443/login.html", true, false},
        {"HTTPS://H/login.html", true, false},
        {"http://H/login.html", true, false},
        {"https://H/Login.html", true, false},
        {"https://H/", true, false},
        {"https://H/dossiers", true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.from ? withHost(row.from) : "(none)");
        // A null text stands for a navigation that has no previous address, so nullopt is passed
        // rather than a parsed URL.
        const auto from = row.from ? std::optional<MossGridUrl>(url(row.from)) : std::nullopt;
        EXPECT_EQ(Policy::shouldReturnHome(from, row.isMainFrame), row.expected);
    }
}

TEST(MossGridNavigationPolicy, ReturnsHomeFromTheLoginPageOnlyOnTheExactServiceHost) {
    // The URL is built without withHost. If parse failed, shouldReturnHome would get nullopt and
    // answer true for the main frame, so the expected false also proves the address parsed. Unlike
    // isMossGridHost, this check does not accept the host in capitals.
    const std::string upper = "https://" + uppercased(Policy::serviceHost()) + "/login.html";
    EXPECT_FALSE(Policy::shouldReturnHome(MossGridUrl::parse(upper), true));
}

MossGridError cancellation(std::string_view domain, long code) {
    // Builds an error with the given domain and code and an empty userInfo, so each caller
    // supplies the failing address itself.
    return MossGridError{std::string(domain), code, "annulé", {}};
}

// Only two exact domain and code pairs count. Pairing a domain with the other domain's code, or
// using any other domain, is not a cancellation, even for a test-space address.
TEST(MossGridNavigationPolicy, IgnoresOnlyCancellationsOfTestSpaceAddresses) {
    const struct {
        const char* name;
        MossGridError error;
        bool expected;
    } cases[] = {
        {"cancelled test address", cancellation(NSURLErrorDomain, -999), true},
        {"interrupted test address", cancellation(WebKitErrorDomain, 102), true},
        {"URL domain, WebKit code", cancellation(NSURLErrorDomain, 102), false},
        {"WebKit domain, URL code", cancellation(WebKitErrorDomain, -999), false},
        {"other domain", cancellation("MossGridWebKit", -999), false},
    };
    // Each row is copied, so adding the failing address touches only this copy and not the table.
    for (auto row : cases) {
        SCOPED_TRACE(row.name);
        // Every row fails on the same blocked address, so only the domain and code decide the
        // result.
        row.error.userInfo.emplace(NSURLErrorFailingURLErrorKey, url("https://H/test"));
        EXPECT_EQ(Policy::isBlockedTestCancellation(row.error), row.expected);
    }
}

// The failing address is read from the URL key when present, whether it holds a URL or a string.
// The string key is used only when the URL key is absent, and a string that does not parse blocks
// nothing.
TEST(MossGridNavigationPolicy, ReadsTheFailingAddressFromTheUrlKeyFirst) {
    const struct {
        const char* name;
        std::optional<MossGridErrorInfoValue> urlKey;
        std::optional<MossGridErrorInfoValue> stringKey;
        bool expected;
    } cases[] = {
        {"no failing address", std::nullopt, std::nullopt, false},
        {"URL elsewhere", url("https://H/dossiers"), std::nullopt, false},
        {"string key only", std::nullopt, withHost("https://H/test/x"), true},
        {"string key does not parse", std::nullopt, std::string("https://H/te st"), false},
        {"URL key holds a string", withHost("https://H/TEST"), std::nullopt, true},
        // The URL key wins, even holding a string, and the string key is not consulted.
        {"URL key string elsewhere", withHost("https://H/"), withHost("https://H/test"), false},
        {"URL key elsewhere", url("https://H/"), withHost("https://H/test"), false},
        {"URL key string unparsable", std::string("%%"), withHost("https://H/test"), false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // One fixed cancellation domain and code is used for every row, so only the userInfo
        // entries vary.
        auto error = cancellation(NSURLErrorDomain, NSURLErrorCancelled);
        if (row.urlKey) error.userInfo.emplace(NSURLErrorFailingURLErrorKey, *row.urlKey);
        if (row.stringKey) error.userInfo.emplace(NSURLErrorFailingURLStringErrorKey, *row.stringKey);
        EXPECT_EQ(Policy::isBlockedTestCancellation(error), row.expected);
    }
}

} // namespace
} // namespace mossgrid
