/*
 * Checks the gate that admits credential requests sent by page scripts.
 * MossGridCredentialOrigin::permits accepts only the https login page of the service host on its
 * default port, with no user info and a case-sensitive path; a query, a fragment, an escaped dot
 * or a trailing slash are still accepted. admit() returns a request only when the main frame, its
 * security origin, its address and the web view's current page all match, and the body has a
 * well-formed id and a string action. requestedUsername reads an optional username and limits its
 * length in UTF-16 units.
 */
#include "browser/MossGridNavigationPolicy.h"
#include "credentials/MossGridCredentialOrigin.h"
#include "credentials/MossGridCredentialRequest.h"
#include "engine/MossGridFakeWebView.h"

#include "MossGridLoginPageFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace mossgrid {
namespace {

using testing_support::host;
using testing_support::loginPage;
using testing_support::show;

// Returns nullopt when the text does not parse, and permits then receives that nullopt.
std::optional<MossGridUrl> url(const std::string& text) { return MossGridUrl::parse(text); }

TEST(MossGridCredentialOrigin, PermitsOnlyTheServiceLoginPage) {
    const struct {
        std::string address;
        bool expected;
    } cases[] = {
        {loginPage, true},
        {"https://" + host + ":443/login.html", true},
        {loginPage + "?next=%2Fdossiers#form", true},
        {"https://" + host + "/login%2Ehtml", true},
        {"https://" + host + "/login.html/", true},
        {"http://" + host + "/login.html", false},
        {"HTTPS://" + host + "/login.html", false},
        {"https://app." + host + "/login.html", false},
        {"https://" + host + ":8443/login.html", false},
        {"https://user@" + host + "/login.html", false},
        {"https://user:pw@" + host + "/login.html", false},
        {"https://" + host + "/Login.html", false},
        {"https://" + host + "/", false},
        {"https://example.com/login.html", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.address);
        auto parsed = url(row.address);
        // A row expected to pass must parse. A row expected to fail may also fail to parse, in
        // which case it tests permits(nullopt).
        ASSERT_TRUE(parsed || !row.expected);
        EXPECT_EQ(MossGridCredentialOrigin::permits(parsed), row.expected);
    }
    EXPECT_FALSE(MossGridCredentialOrigin::permits(std::nullopt));
}

// The fake web view shows the login page with a query, while each message's frame address has no
// query. The test that admits a request shows that this difference is still accepted.
struct GateTest : ::testing::Test {
    std::shared_ptr<testing::MossGridFakeWebView> webView = std::make_shared<testing::MossGridFakeWebView>();

    GateTest() { show(*webView, loginPage + "?x=1"); }

    // Builds a main-frame message named mossgridCredentials, with an https origin on the service
    // host (port field 0), the login page as the frame address, and the fixture's web view
    // attached.
    MossGridScriptMessage loginMessage(nlohmann::json body) const {
        return MossGridScriptMessage{"mossgridCredentials", std::move(body),
                                     MossGridFrameInfo{true, {"https", host, 0}, url(loginPage)}, webView};
    }
};

TEST_F(GateTest, AdmitsAWellFormedRequestFromTheLoginPage) {
    const auto request = MossGridCredentialRequests::admit(loginMessage({{"id", "r-1_A"}, {"action", "list"}}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, "r-1_A");
    EXPECT_EQ(request->action, "list");
    // The page recorded in the request is the web view's current address, query included, together
    // with its document serial; it is not the frame address.
    EXPECT_EQ(request->page.url, url(loginPage + "?x=1"));
    EXPECT_EQ(request->page.serial, webView->documentSerial);
    // The request holds the web view only weakly, and lock() still returns it while the fixture's
    // shared pointer keeps it alive.
    EXPECT_EQ(request->webView.lock(), webView);
}

// Each case starts from a good message on the login page, changes one thing, and expects admit to
// return nothing.
TEST_F(GateTest, RefusesEverythingElseWithoutAnswer) {
    const nlohmann::json good = {{"id", "abc"}, {"action", "list"}};
    struct Case {
        std::string name;
        std::function<void(MossGridScriptMessage&)> change;
    };
    const Case cases[] = {
        {"subframe", [](auto& m) { m.frameInfo.isMainFrame = false; }},
        {"plain http origin", [](auto& m) { m.frameInfo.securityOrigin.protocol = "http"; }},
        {"other port", [](auto& m) { m.frameInfo.securityOrigin.port = 8443; }},
        {"subdomain origin", [](auto& m) { m.frameInfo.securityOrigin.host = "app." + host; }},
        {"opaque origin", [](auto& m) { m.frameInfo.securityOrigin = {}; }},
        {"frame on another page", [](auto& m) { m.frameInfo.requestURL = url("https://" + host + "/dossiers"); }},
        {"frame without address", [](auto& m) { m.frameInfo.requestURL.reset(); }},
        {"web view on another page", [this](auto&) { show(*webView, "https://" + host + "/"); }},
        {"web view gone", [](auto& m) { m.webView.reset(); }},
        {"body not an object",
         [](auto& m) {
             m.body = nlohmann::json::array({"abc", "list"});
         }},
        {"no id", [](auto& m) { m.body.erase("id"); }},
        {"id a number", [](auto& m) { m.body["id"] = 12; }},
        {"empty id", [](auto& m) { m.body["id"] = ""; }},
        {"id of 129", [](auto& m) { m.body["id"] = std::string(129, 'a'); }},
        {"id with a space", [](auto& m) { m.body["id"] = "a b"; }},
        {"id with a dot", [](auto& m) { m.body["id"] = "a.b"; }},
        {"id with an accent", [](auto& m) { m.body["id"] = "caf\u00e9"; }},
        {"id with a final line feed", [](auto& m) { m.body["id"] = "abc\n"; }},
        {"no action", [](auto& m) { m.body.erase("action"); }},
        {"action not a string", [](auto& m) { m.body["action"] = nullptr; }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The page is shown again for every row because the "web view on another page" case moves
        // the shared view away.
        show(*webView, loginPage);
        auto message = loginMessage(good);
        row.change(message);
        EXPECT_FALSE(MossGridCredentialRequests::admit(message));
    }
    // An id of exactly 128 characters is admitted, while the 129-character case above is refused.
    // "r-1_A" in the first test shows that hyphens and underscores are allowed.
    auto longest = loginMessage({{"id", std::string(128, 'Z')}, {"action", "list"}});
    show(*webView, loginPage);
    EXPECT_TRUE(MossGridCredentialRequests::admit(longest));
}

// A missing payload or a missing username succeeds with no name. A username is kept exactly as
// given, trailing space included. It must be a non-empty string of at most 256 UTF-16 units, and a
// payload that is a string or null fails.
TEST(MossGridCredentialRequests, ReadsTheRequestedUsername) {
    using Body = nlohmann::json;
    const std::string bmpName(256, 'u');
    std::string astralName;
    // Each character added here lies outside the BMP and takes two UTF-16 units, so 128 of them
    // exactly reach the limit and one more "u" goes over it.
    for (int i = 0; i < 128; ++i)
        astralName += "\U0001F600"; // 256 UTF-16 units
    const struct {
        const char* name;
        Body body;
        bool ok;
        std::optional<std::string> username;
    } cases[] = {
        {"no payload", Body{{"id", "a"}}, true, std::nullopt},
        {"payload without username", Body{{"payload", Body::object()}}, true, std::nullopt},
        {"username", Body{{"payload", {{"username", "marie "}}}}, true, "marie "},
        {"256 units", Body{{"payload", {{"username", bmpName}}}}, true, bmpName},
        {"256 units outside the BMP", Body{{"payload", {{"username", astralName}}}}, true, astralName},
        {"257 units", Body{{"payload", {{"username", bmpName + "u"}}}}, false, std::nullopt},
        {"257 units with a pair", Body{{"payload", {{"username", astralName + "u"}}}}, false, std::nullopt},
        {"empty", Body{{"payload", {{"username", ""}}}}, false, std::nullopt},
        {"null username", Body{{"payload", {{"username", nullptr}}}}, false, std::nullopt},
        {"number username", Body{{"payload", {{"username", 3}}}}, false, std::nullopt},
        {"string payload", Body{{"payload", "marie"}}, false, std::nullopt},
        {"null payload", Body{{"payload", nullptr}}, false, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = MossGridCredentialRequests::requestedUsername(row.body);
        ASSERT_EQ(result.ok(), row.ok);
        if (row.ok) {
            // The value is compared only for successful rows, because a failed result has no value
            // to read.
            EXPECT_EQ(result.value(), row.username);
        }
    }
}

} // namespace
} // namespace mossgrid
