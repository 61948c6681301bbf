/*
 * Drives the credentials message handler as the login page would: JSON requests posted with a
 * main-frame https origin, and replies read back from the scripts the handler evaluates in a fake
 * web view. The fixture waits on the store's queue and then on the main context before reading
 * replies, since the work passes through both. Tests cover each action, malformed requests, the
 * fifty-account limit, store faults, reply order, the cap on requests in flight, and replies
 * dropped once the page has changed. Further tests check the marker script built from a bundle,
 * what configure registers, and forgetting all saved credentials with an event sent only to the
 * login page.
 */
#include "credentials/MossGridCredentialsBridge.h"
#include "engine/MossGridFakeWebView.h"
#include "support/MossGridMainLoopTesting.h"

#include "MossGridCredentialStoreFixture.h"
#include "MossGridLoginPageFixture.h"

#include "support/MossGridFixedBundle.h"

#include <gtest/gtest.h>

#include <future>

namespace mossgrid {
namespace {

using testing_support::Accounts;
using testing_support::CredentialStoreTest;
using testing_support::host;
using testing_support::Json;
using testing_support::loginPage;
using testing_support::show;

// Every failure reply carries this one message, whatever the cause: a malformed request, the
// account limit, a store fault or too many requests in flight.
const std::string failureReply = "Impossible d’accéder aux identifiants dans le Trousseau macOS.";

using FixedBundle = testing::MossGridFixedBundle;

// The login page as the page sees the bridge: requests in, evaluated replies out.
class CredentialsBridgeTest : public CredentialStoreTest {
protected:
    // A shared pointer, so the last test can release the view while a request is still pending.
    std::shared_ptr<testing::MossGridFakeWebView> webView = std::make_shared<testing::MossGridFakeWebView>();
    MossGridCredentialsMessageHandler handler{store};

    // The page starts on the login page, the address the handler replies to.
    CredentialsBridgeTest() { show(*webView, loginPage); }
    // Draining here lets pending queue and main-context work finish before the fixture's members
    // are destroyed.
    ~CredentialsBridgeTest() override { drain(); }

    void post(Json body) {
        // Each message claims the main frame, an https origin on the service host with port 0, and
        // the login page as the frame's address.
        handler.didReceive({"mossgridCredentials", std::move(body),
                            MossGridFrameInfo{true, {"https", host, 0}, MossGridUrl::parse(loginPage)}, webView});
    }
    // Waits until the store's queue and then the main context have run what is pending.
    void drain() {
        // An empty synchronous block returns only after everything queued earlier has run; the
        // main context is then run so replies posted back from the queue are evaluated.
        store.queue().sync([] {});
        testing::runMainContextUntilIdle();
    }
    // The replies the page received, in order.
    std::vector<Json> replies() {
        drain();
        std::vector<Json> parsed;
        // Each reply is a call to the page's receive function with the reply JSON as its only
        // argument.
        const std::string prefix = "window.MossGridDesktopCredentials?.receive(";
        for (const auto& [script, wantsCompletion] : webView->evaluations) {
            EXPECT_FALSE(wantsCompletion);
            EXPECT_TRUE(script.starts_with(prefix) && script.ends_with(")")) << script;
            // Strips the prefix and the final parenthesis: a script ending in
            // receive({"id":"1","ok":true}) yields {"id":"1","ok":true}.
            parsed.push_back(Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)));
        }
        // Cleared so the next read sees only replies produced after this one.
        webView->evaluations.clear();
        return parsed;
    }
    Json reply(Json body) {
        post(std::move(body));
        auto all = replies();
        // Each request must produce exactly one reply; an empty Json is returned on none so the
        // calling assertion still runs.
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Json() : all.front();
    }
    static Json success(const std::string& id) { return {{"id", id}, {"ok", true}}; }
    static Json failure(const std::string& id) { return {{"id", id}, {"ok", false}, {"error", failureReply}}; }
};

// list returns usernames only, in stored order; load with no payload gives the first account; an
// unknown username is a success with null credentials; save needs consent; forgetting an unknown
// name succeeds.
TEST_F(CredentialsBridgeTest, ServesEveryActionOfTheLoginPage) {
    putAccounts({{"b@example.fr", "pb"}, {"a@example.fr", "pa"}});
    Json listed = success("1");
    listed["credentials"] = {{"accounts", {{{"username", "b@example.fr"}}, {{"username", "a@example.fr"}}}}};
    EXPECT_EQ(reply({{"id", "1"}, {"action", "list"}}), listed);

    Json newest = success("2");
    newest["credentials"] = {{"username", "b@example.fr"}, {"password", "pb"}};
    EXPECT_EQ(reply({{"id", "2"}, {"action", "load"}}), newest);

    Json named = success("3");
    named["credentials"] = {{"username", "a@example.fr"}, {"password", "pa"}};
    EXPECT_EQ(reply({{"id", "3"}, {"action", "load"}, {"payload", {{"username", "a@example.fr"}}}}), named);

    Json missing = success("4");
    missing["credentials"] = nullptr;
    EXPECT_EQ(reply({{"id", "4"}, {"action", "load"}, {"payload", {{"username", "x@example.fr"}}}}), missing);

    const Json save = {{"id", "5"},
                       {"action", "save"},
                       {"payload", {{"username", "a@example.fr"}, {"password", "new"}, {"consent", true}}}};
    EXPECT_EQ(reply(save), success("5"));
    EXPECT_EQ(storedAccounts(), (Accounts{{"a@example.fr", "new"}, {"b@example.fr", "pb"}}));

    EXPECT_EQ(reply({{"id", "6"}, {"action", "forget"}, {"payload", {{"username", "nobody"}}}}), success("6"));
    EXPECT_EQ(reply({{"id", "7"}, {"action", "forget"}, {"payload", {{"username", "b@example.fr"}}}}), success("7"));
    EXPECT_EQ(storedAccounts(), (Accounts{{"a@example.fr", "new"}}));
}

// No item is an empty account list, not a failure.
TEST_F(CredentialsBridgeTest, ListsNoAccountsWithoutAnItem) {
    Json empty = success("x");
    empty["credentials"] = {{"accounts", Json::array()}};
    EXPECT_EQ(reply({{"id", "x"}, {"action", "list"}}), empty);
}

// Each malformed request gets the same failure reply and leaves the stored accounts as seeded:
// consent must be the boolean true, usernames are not trimmed, 257 code units are too many, the
// payload must be an object, forget with no name is refused when two accounts are stored, and
// actions match case-sensitively.
TEST_F(CredentialsBridgeTest, AnswersBadRequestsWithTheOneFailureAndStoresNothing) {
    putAccounts({{"b@example.fr", "pb"}, {"a@example.fr", "pa"}});
    const Json account = {{"username", "c@example.fr"}, {"password", "pc"}};
    auto withConsent = [&](Json consent) {
        Json payload = account;
        // A discarded Json marks the case where the consent key is left out entirely.
        if (!consent.is_discarded()) payload["consent"] = consent;
        return payload;
    };
    const struct {
        const char* name;
        Json body;
    } cases[] = {
        {"save without consent", {{"action", "save"}, {"payload", withConsent(Json(Json::value_t::discarded))}}},
        {"save with consent false", {{"action", "save"}, {"payload", withConsent(false)}}},
        {"save with consent as text", {{"action", "save"}, {"payload", withConsent("true")}}},
        {"save without payload", {{"action", "save"}}},
        {"save with a trailing space",
         {{"action", "save"}, {"payload", {{"username", "c@example.fr "}, {"password", "p"}, {"consent", true}}}}},
        {"save with a number password",
         {{"action", "save"}, {"payload", {{"username", "c@example.fr"}, {"password", 3}, {"consent", true}}}}},
        {"load with an empty name", {{"action", "load"}, {"payload", {{"username", ""}}}}},
        {"load with 257 units", {{"action", "load"}, {"payload", {{"username", std::string(257, 'u')}}}}},
        {"load with a string payload", {{"action", "load"}, {"payload", "b@example.fr"}}},
        {"forget with a null payload", {{"action", "forget"}, {"payload", nullptr}}},
        {"forget without a name, two stored", {{"action", "forget"}}},
        {"unknown action", {{"action", "delete"}}},
        {"action in another case", {{"action", "List"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Json body = row.body;
        // The id is added to each body so the expected failure reply can echo it.
        body["id"] = "bad";
        EXPECT_EQ(reply(body), failure("bad"));
    }
    EXPECT_EQ(storedAccounts(), (Accounts{{"b@example.fr", "pb"}, {"a@example.fr", "pa"}}));
}

// forget with no name succeeds when exactly one account is stored, and deletes the item.
TEST_F(CredentialsBridgeTest, ForgetsWithoutANameOnlyASingleAccount) {
    putAccounts({{"a@example.fr", "pa"}});
    EXPECT_EQ(reply({{"id", "f"}, {"action", "forget"}}), success("f"));
    EXPECT_FALSE(storedData());
}

// The store's fifty-account refusal reaches the page as the failure reply, and the count stays at
// fifty.
TEST_F(CredentialsBridgeTest, RefusesTheFiftyFirstAccount) {
    putAccounts(testing_support::numberedAccounts(50));
    const Json save = {{"id", "s"},
                       {"action", "save"},
                       {"payload", {{"username", "new@example.fr"}, {"password", "p"}, {"consent", true}}}};
    EXPECT_EQ(reply(save), failure("s"));
    EXPECT_EQ(storedAccounts().size(), 50u);
}

TEST_F(CredentialsBridgeTest, AnswersAFailingStoreWithTheFailureReply) {
    items->forceStatus(MossGridMemorySecretItemStore::Call::copy, MossGridSecretItemStatus::failure);
    EXPECT_EQ(reply({{"id", "u"}, {"action", "list"}}), failure("u"));
}

// Even-numbered requests have an unknown action and odd-numbered ones go to the store, yet replies
// still come back in the order the requests were posted.
TEST_F(CredentialsBridgeTest, KeepsTheOrderOfRequestsInItsReplies) {
    constexpr int count = MossGridCredentialsMessageHandler::maxRequestsInFlight;
    for (int i = 0; i < count; ++i)
        post({{"id", "r" + std::to_string(i)}, {"action", i % 2 ? "list" : "nope"}});
    const auto all = replies();
    ASSERT_EQ(all.size(), std::size_t(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(all[i]["id"], "r" + std::to_string(i));
}

// A blocking task holds the queue, so the first sixteen lists occupy every slot in flight;
// requests r16 and r17 are answered with the failure right away, without waiting for the store.
TEST_F(CredentialsBridgeTest, AnswersRequestsBeyondSixteenInFlightWithTheFailureReply) {
    putAccounts({{"a@example.fr", "pa"}});
    std::promise<void> release;
    // The task waits on the promise, stalling the queue until release.set_value runs.
    store.queue().async([future = release.get_future().share()] { future.wait(); });
    for (int i = 0; i < 18; ++i)
        post({{"id", "r" + std::to_string(i)}, {"action", "list"}});
    // The two over the limit are answered without waiting for the store.
    testing::runMainContextUntilIdle();
    std::vector<Json> early;
    // Parses the text between the first opening parenthesis and the final closing one of each
    // evaluated script.
    for (const auto& evaluation : webView->evaluations)
        early.push_back(Json::parse(evaluation.source.substr(
            evaluation.source.find('(') + 1, evaluation.source.size() - evaluation.source.find('(') - 2)));
    webView->evaluations.clear();
    EXPECT_EQ(early, (std::vector<Json>{failure("r16"), failure("r17")}));
    release.set_value();
    const auto served = replies();
    ASSERT_EQ(served.size(), 16u);
    for (const auto& answer : served)
        EXPECT_EQ(answer["ok"], true) << answer;
    // Once they are answered, the page is served again.
    EXPECT_EQ(reply({{"id", "again"}, {"action", "list"}})["ok"], true);
}

// With the queue held, the page moves before the reply is ready; the reply must then be dropped
// whether the address or only the query changed.
TEST_F(CredentialsBridgeTest, DropsTheReplyWhenThePageChangedBeforeDelivery) {
    putAccounts({{"a@example.fr", "pa"}});
    const struct {
        const char* name;
        std::string address;
    } cases[] = {
        {"another page", "https://" + host + "/dossiers"},
        {"the login page with another query", loginPage + "?again=1"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        show(*webView, loginPage);
        // Hold the queue so that the page moves before the reply is ready.
        std::promise<void> release;
        store.queue().async([future = release.get_future().share()] { future.wait(); });
        post({{"id", "l"}, {"action", "load"}});
        show(*webView, row.address);
        // The document serial is bumped too, as a new document would do.
        ++webView->documentSerial;
        release.set_value();
        EXPECT_TRUE(replies().empty());
    }
    // The login page loaded again at the same address is another document.
    std::promise<void> release;
    store.queue().async([future = release.get_future().share()] { future.wait(); });
    post({{"id", "l"}, {"action", "load"}});
    // Same address, but a new document serial: the reply is still dropped.
    ++webView->documentSerial;
    release.set_value();
    EXPECT_TRUE(replies().empty());
    show(*webView, loginPage);
    post({{"id", "l"}, {"action", "load"}});
    // The last request is still pending when the view is released, so draining delivers it with no
    // view left to reply to.
    webView.reset();
    drain();
}

// A bundle of that version that holds the application's own marker script, or none.
FixedBundle bundle(std::optional<std::string> version, bool withMarker = true) {
    std::map<std::string, std::string> resources;
    if (withMarker) {
        // The marker is read from the application's own bundle, so these tests use the real
        // script.
        const auto marker = MossGridBundle::main().resourceText("mossgrid-credentials-marker", "js");
        EXPECT_TRUE(marker) << "the application's marker script";
        // An empty string keeps the test running after the failed expectation.
        resources.emplace("mossgrid-credentials-marker.js", marker.value_or(""));
    }
    return FixedBundle(std::move(version), std::nullopt, std::move(resources));
}

TEST(MossGridCredentialsBridge, CallsTheMarkerScriptWithTheServiceOriginAndTheMarker) {
    const std::string function = *MossGridBundle::main().resourceText("mossgrid-credentials-marker", "js");
    // The expected form is the marker function called with the service origin and an object of
    // platform, version and credentials version 2.
    const auto script = MossGridCredentialsBridge::markerScript(bundle("2.4.1"));
    ASSERT_TRUE(script);
    const std::string head = "(" + function + ")(";
    ASSERT_TRUE(script->starts_with(head)) << *script;
    ASSERT_TRUE(script->ends_with(")")) << *script;
    // Wrapping the arguments in brackets lets them be parsed as one JSON array.
    const auto arguments = Json::parse("[" + script->substr(head.size(), script->size() - head.size() - 1) + "]");
    EXPECT_EQ(arguments,
              (Json{"https://" + host, {{"platform", "macos"}, {"version", "2.4.1"}, {"credentialsVersion", 2}}}));

    // A bundle with no version gives version 1.0 in the marker object.
    const auto fallback = MossGridCredentialsBridge::markerScript(bundle(std::nullopt));
    ASSERT_TRUE(fallback);
    EXPECT_NE(fallback->find("\"version\":\"1.0\""), std::string::npos);

    // With no marker resource there is no script at all.
    EXPECT_FALSE(MossGridCredentialsBridge::markerScript(bundle("2.4.1", false)));
}

// configure registers one message channel and one user script, injected at document start in the
// main frame only, whose source matches markerScript for the same bundle.
TEST(MossGridCredentialsBridge, RegistersTheChannelThenTheMarkerForTheMainFrameAtDocumentStart) {
    auto items = std::make_shared<MossGridMemorySecretItemStore>();
    MossGridCredentialStore store{testing_support::testService, items};
    MossGridWebViewConfiguration configuration;
    MossGridCredentialsBridge::configure(configuration, store, bundle("1.1.3"));
    ASSERT_EQ(configuration.scriptMessageHandlers().size(), 1u);
    EXPECT_EQ(configuration.scriptMessageHandlers().front().name, "mossgridCredentials");
    ASSERT_EQ(configuration.userScripts().size(), 1u);
    const auto& marker = configuration.userScripts().front();
    EXPECT_EQ(marker.injectionTime, MossGridUserScriptInjectionTime::atDocumentStart);
    EXPECT_EQ(marker.frames, MossGridUserScriptFrames::mainFrameOnly);
    EXPECT_EQ(marker.source, MossGridCredentialsBridge::markerScript(bundle("1.1.3")));

    // Without its script the channel still answers; only the marker is missing.
    MossGridWebViewConfiguration withoutMarker;
    // A bundle without the marker still gets the channel; only the user script is left out.
    MossGridCredentialsBridge::configure(withoutMarker, store, bundle("1.1.3", false));
    EXPECT_EQ(withoutMarker.scriptMessageHandlers().size(), 1u);
    EXPECT_TRUE(withoutMarker.userScripts().empty());
}

class ForgetSavedCredentialsTest : public CredentialsBridgeTest {
protected:
    int failures = 0;
    // The callback counts reported failures; draining lets the deletion and any page event finish.
    void forgetAll() {
        MossGridCredentialsBridge::forgetSavedCredentials(store, webView, [this] { ++failures; });
        drain();
    }
};

// After the deletion the event is sent only while the view shows the login page; on another page
// the data is still deleted but no script runs.
TEST_F(ForgetSavedCredentialsTest, TellsTheLoginPageOnly) {
    const std::string event = "window.dispatchEvent(new Event('mossgrid-credentials-forgotten')); null";
    putAccounts({{"a@example.fr", "pa"}, {"b@example.fr", "pb"}});
    forgetAll();
    EXPECT_FALSE(storedData());
    ASSERT_EQ(webView->evaluations.size(), 1u);
    EXPECT_EQ(webView->evaluations.front().source, event);
    EXPECT_FALSE(webView->evaluations.front().wantsCompletion);

    webView->evaluations.clear();
    show(*webView, "https://" + host + "/");
    putAccounts({{"a@example.fr", "pa"}});
    forgetAll();
    EXPECT_FALSE(storedData());
    EXPECT_TRUE(webView->evaluations.empty());
    EXPECT_EQ(failures, 0);
}

// When remove fails, the failure callback runs once, the page gets no event and the data remains.
TEST_F(ForgetSavedCredentialsTest, ReportsAFailedDeletionAndTellsThePageNothing) {
    putAccounts({{"a@example.fr", "pa"}});
    items->forceStatus(MossGridMemorySecretItemStore::Call::remove, MossGridSecretItemStatus::failure);
    forgetAll();
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(webView->evaluations.empty());
    EXPECT_TRUE(storedData());
}

} // namespace
} // namespace mossgrid
