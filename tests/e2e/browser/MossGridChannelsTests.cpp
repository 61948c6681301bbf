// Script message channels through the real engine and the web-process extension: what arrives,
// with which sending frame, and what page script cannot forge.

#include "MossGridE2E.h"

#include <gtest/gtest.h>

namespace mossgrid::e2e {
namespace {

constexpr const char* testChannel = "mossGridTest";
constexpr const char* channelsPage = "https://mossgrid.test/channels/index.html";

class MossGridChannelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MossGridWebViewConfiguration configuration;
        configuration.addScriptMessageHandler(
            testChannel, [this](const MossGridScriptMessage& message) { received.push_back(message); });
        configureMore(configuration);
        webView = MossGridWebKitWebView::create(std::move(configuration));
        window = std::make_unique<MossGridTestWindow>(webView->widget());
    }
    void TearDown() override {
        window.reset();
        webView.reset();
    }
    virtual void configureMore(MossGridWebViewConfiguration&) {}

    void openChannelsPage() {
        ASSERT_TRUE(loadAndWait(*webView, channelsPage));
        ASSERT_TRUE(runUntil([&] {
            const auto loads = evaluate(*webView, "Object.keys(window.frameLoads).length");
            return loads.ok() && loads.value() == 4;
        }));
    }

    // Waits for the next message whose body has the given "kind".
    const MossGridScriptMessage* waitForKind(const std::string& kind) {
        const MossGridScriptMessage* found = nullptr;
        runUntil([&] {
            for (const auto& message : received)
                if (message.body.is_object() && message.body.value("kind", "") == kind) found = &message;
            return found != nullptr;
        });
        return found;
    }

    int countKind(const std::string& kind) const {
        int count = 0;
        for (const auto& message : received)
            if (message.body.is_object() && message.body.value("kind", "") == kind) ++count;
        return count;
    }

    std::shared_ptr<MossGridWebKitWebView> webView;
    std::unique_ptr<MossGridTestWindow> window;
    std::vector<MossGridScriptMessage> received;
};

TEST_F(MossGridChannelsTest, ReportsTheSendingFrameOfEachMessage) {
    openChannelsPage();
    const auto posted =
        evaluate(*webView, "typeof window.webkit.messageHandlers.mossGridTest.postMessage({kind: 'main'})");
    ASSERT_TRUE(posted.ok()) << posted.error().description;
    EXPECT_EQ(posted.value(), "undefined");
    for (const char* frame : {"same", "cross", "crossPort", "sandboxed"}) {
        const auto asked =
            evaluate(*webView, std::string("askFrame('") + frame + "', 'mossGridTest', {kind: '" + frame + "'}); true");
        ASSERT_TRUE(asked.ok()) << asked.error().description;
    }

    const struct {
        const char* kind;
        bool isMainFrame;
        MossGridSecurityOrigin origin;
        const char* address;
    } expected[] = {
        {"main", true, {"https", "mossgrid.test", 0}, "https://mossgrid.test/channels/index.html"},
        {"same", false, {"https", "mossgrid.test", 0}, "https://mossgrid.test/channels/frame.html"},
        {"cross", false, {"https", "other.test", 0}, "https://other.test/channels/frame.html"},
        {"crossPort", false, {"https", "other.test", 8443}, "https://other.test:8443/channels/frame.html"},
        {"sandboxed", false, {}, "https://mossgrid.test/channels/frame.html"},
    };
    for (const auto& row : expected) {
        SCOPED_TRACE(row.kind);
        const auto* message = waitForKind(row.kind);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->name, testChannel);
        EXPECT_EQ(message->frameInfo.isMainFrame, row.isMainFrame);
        EXPECT_EQ(message->frameInfo.securityOrigin, row.origin);
        ASSERT_TRUE(message->frameInfo.requestURL);
        EXPECT_EQ(message->frameInfo.requestURL->absoluteString(), row.address);
        EXPECT_EQ(message->webView.lock(), webView);
        EXPECT_EQ(countKind(row.kind), 1);
    }
}

TEST_F(MossGridChannelsTest, ConvertsBodiesOfEveryType) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/"));
    const struct {
        const char* expression;
        nlohmann::json body;
    } cases[] = {
        {"{a: 1, b: 'deux', c: [true, null, 2.5], d: {e: {}}}",
         {{"a", 1}, {"b", "deux"}, {"c", {true, nullptr, 2.5}}, {"d", {{"e", nlohmann::json::object()}}}}},
        {"[1, 'x', [], {}]", {1, "x", nlohmann::json::array(), nlohmann::json::object()}},
        {"'texte accentué ’ …'", "texte accentué ’ …"},
        {"42", 42},
        {"-0.125", -0.125},
        {"true", true},
        {"false", false},
        {"null", nullptr},
        {"undefined", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.expression);
        received.clear();
        const auto posted = evaluate(*webView, std::string("window.webkit.messageHandlers.mossGridTest.postMessage(") +
                                                   row.expression + "); true");
        ASSERT_TRUE(posted.ok()) << posted.error().description;
        ASSERT_TRUE(runUntil([&] { return !received.empty(); }));
        EXPECT_EQ(received.front().body, row.body);
        // Numbers compare as numbers: the page has one number type.
        EXPECT_EQ(received.front().body.is_number() ? nlohmann::json::value_t::number_float
                                                    : received.front().body.type(),
                  row.body.is_number() ? nlohmann::json::value_t::number_float : row.body.type());
    }
}

TEST_F(MossGridChannelsTest, RefusesBodiesThatCannotTravelWithAnExceptionInThePage) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/"));
    for (const char* body : {"(() => { const o = {}; o.self = o; return o; })()", "function () {}", "Symbol('x')"}) {
        SCOPED_TRACE(body);
        const auto outcome =
            evaluate(*webView, std::string("try { window.webkit.messageHandlers.mossGridTest.postMessage(") + body +
                                   "); 'sent' } catch (error) { 'threw' }");
        ASSERT_TRUE(outcome.ok()) << outcome.error().description;
        EXPECT_EQ(outcome.value(), "threw");
    }
    ASSERT_TRUE(
        evaluate(*webView, "window.webkit.messageHandlers.mossGridTest.postMessage({kind: 'after'}); true").ok());
    ASSERT_NE(waitForKind("after"), nullptr);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(MossGridChannelsTest, PageScriptCannotReplaceTheChannels) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/channels/hostile.html"));
    const auto attempts = evaluate(*webView, "window.attempts.join(' ')");
    ASSERT_TRUE(attempts.ok()) << attempts.error().description;
    SCOPED_TRACE(attempts.value().dump());
    EXPECT_EQ(evaluate(*webView, "window.unchanged").value(), true);
    EXPECT_EQ(evaluate(*webView, "'mossGridEvil' in window.webkit.messageHandlers").value(), false);

    // The real function still speaks, with the real frame facts; the fake was never reached.
    ASSERT_TRUE(
        evaluate(*webView, "window.webkit.messageHandlers.mossGridTest.postMessage({kind: 'after'}); true").ok());
    const auto* message = waitForKind("after");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->frameInfo.isMainFrame);
    EXPECT_EQ(message->frameInfo.securityOrigin, (MossGridSecurityOrigin{"https", "mossgrid.test", 0}));
    EXPECT_EQ(evaluate(*webView, "window.fakeCalled === true").value(), false);
}

TEST_F(MossGridChannelsTest, RefusesAFunctionKeptFromADocumentThatNavigatedAway) {
    openChannelsPage();
    ASSERT_TRUE(evaluate(*webView, "window.kept = document.getElementById('same').contentWindow"
                                   ".webkit.messageHandlers.mossGridTest.postMessage; true")
                    .ok());
    // The same frame now shows a document of another site.
    ASSERT_TRUE(
        evaluate(*webView, "document.getElementById('same').src = 'https://other.test/channels/frame.html'; true")
            .ok());
    ASSERT_TRUE(runUntil([&] { return evaluate(*webView, "window.frameLoads.same").value() == 2; }));

    ASSERT_TRUE(evaluate(*webView, "try { window.kept({kind: 'stale'}); } catch (e) {} true").ok());
    ASSERT_TRUE(evaluate(*webView, "askFrame('same', 'mossGridTest', {kind: 'fresh'}); true").ok());
    const auto* fresh = waitForKind("fresh");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->frameInfo.securityOrigin, (MossGridSecurityOrigin{"https", "other.test", 0}));
    // Messages of one page arrive in order, so a stale message would have arrived before.
    EXPECT_EQ(countKind("stale"), 0);
}

class MossGridUserScriptChannelsTest : public MossGridChannelsTest {
protected:
    void configureMore(MossGridWebViewConfiguration& configuration) override {
        configuration.addUserScript(
            {"window.webkit.messageHandlers.mossGridTest.postMessage({kind: 'start', at: location.href});",
             MossGridUserScriptInjectionTime::atDocumentStart, MossGridUserScriptFrames::allFrames});
        configuration.addUserScript(
            {"window.webkit.messageHandlers.mossGridTest.postMessage({kind: 'end', title: document.title});",
             MossGridUserScriptInjectionTime::atDocumentEnd, MossGridUserScriptFrames::mainFrameOnly});
    }
};

TEST_F(MossGridUserScriptChannelsTest, UserScriptsReachTheChannelsFromTheFirstDocument) {
    openChannelsPage();
    ASSERT_NE(waitForKind("end"), nullptr);
    std::vector<std::string> starts;
    for (const auto& message : received)
        if (message.body.value("kind", "") == "start") starts.push_back(message.body.value("at", ""));
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<std::string>{
                          "https://mossgrid.test/channels/frame.html", "https://mossgrid.test/channels/frame.html",
                          "https://mossgrid.test/channels/index.html", "https://other.test/channels/frame.html",
                          "https://other.test:8443/channels/frame.html"}));
    const auto* end = waitForKind("end");
    EXPECT_EQ(end->body.value("title", ""), "Canaux");
    EXPECT_TRUE(end->frameInfo.isMainFrame);
}

TEST_F(MossGridChannelsTest, EvaluatedScriptsAnswerWithConvertedValuesOrErrors) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/"));
    const auto value = evaluate(*webView, "({list: [1, 'a', false, null], n: 1.5})");
    ASSERT_TRUE(value.ok()) << value.error().description;
    EXPECT_EQ(value.value(), (nlohmann::json{{"list", {1, "a", false, nullptr}}, {"n", 1.5}}));
    EXPECT_EQ(evaluate(*webView, "document.title").value(), "MossGrid — accueil de test");
    EXPECT_EQ(evaluate(*webView, "undefined").value(), nullptr);
    for (const char* failing : {"throw new Error('échec')", "Promise.resolve(true)", "(function () {})"}) {
        SCOPED_TRACE(failing);
        const auto result = evaluate(*webView, failing);
        EXPECT_FALSE(result.ok());
    }
}

} // namespace
} // namespace mossgrid::e2e
