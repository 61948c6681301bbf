#include "engine/MossGridFakeWebView.h"
#include "engine/MossGridScriptMessageDecoding.h"
#include "engine/MossGridScriptMessageWire.h"
#include "support/MossGridGLib.h"

#include <gtest/gtest.h>

namespace mossgrid {
namespace {

TEST(MossGridScriptMessageBody, ConvertsEveryPageValueType) {
    const auto body =
        scriptMessageBodyFromJSON(R"({"text":"é\"x","integer":42,"fraction":-1.5,"yes":true,"no":false,"nothing":null,)"
                                  R"("list":[1,"two",[3],{"four":4}],"nested":{"a":{"b":[]}}})");
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->is_object());
    EXPECT_EQ(body->at("text"), "é\"x");
    EXPECT_TRUE(body->at("integer").is_number_integer());
    EXPECT_EQ(body->at("integer"), 42);
    EXPECT_TRUE(body->at("fraction").is_number_float());
    EXPECT_DOUBLE_EQ(body->at("fraction").get<double>(), -1.5);
    EXPECT_TRUE(body->at("yes").is_boolean());
    EXPECT_EQ(body->at("yes"), true);
    EXPECT_EQ(body->at("no"), false);
    EXPECT_TRUE(body->at("nothing").is_null());
    ASSERT_TRUE(body->at("list").is_array());
    EXPECT_EQ(body->at("list").size(), 4u);
    EXPECT_TRUE(body->at("list").at(2).is_array());
    EXPECT_TRUE(body->at("list").at(3).is_object());
    EXPECT_TRUE(body->at("nested").at("a").at("b").is_array());
}

TEST(MossGridScriptMessageBody, ConvertsBareValuesAndRefusesWhatIsNotJSON) {
    EXPECT_EQ(scriptMessageBodyFromJSON("\"texte\""), nlohmann::json("texte"));
    EXPECT_EQ(scriptMessageBodyFromJSON("7"), nlohmann::json(7));
    EXPECT_EQ(scriptMessageBodyFromJSON("true"), nlohmann::json(true));
    EXPECT_EQ(scriptMessageBodyFromJSON("null"), nlohmann::json(nullptr));
    for (const char* text : {"", "undefined", "{", "{'a':1}", "[1,]", "NaN"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(scriptMessageBodyFromJSON(text));
    }
}

TEST(MossGridSecurityOriginText, ReadsOriginsAndMakesEverythingElseOpaque) {
    const struct {
        const char* text;
        MossGridSecurityOrigin origin;
    } cases[] = {
        {"https://mossgrid.test", {"https", "mossgrid.test", 0}},
        {"https://app.mossgrid.test:443", {"https", "app.mossgrid.test", 0}},
        {"https://mossgrid.test:8443", {"https", "mossgrid.test", 8443}},
        {"http://other.test", {"http", "other.test", 0}},
        {"http://other.test:443", {"http", "other.test", 443}},
        {"https://[::1]:8443", {"https", "::1", 8443}},
        {"null", {}},
        {"", {}},
        {"about:blank", {}},
        {"file:///etc/hosts", {}},
        {"https://mossgrid.test/", {}},
        {"https://mossgrid.test/path", {}},
        {"https://user@mossgrid.test", {}},
        {"HTTPS://mossgrid.test", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(securityOriginFromText(row.text), row.origin);
    }
}

TEST(MossGridScriptMessageDecoding, ReadsTheFrameFactsAndTheBody) {
    MossGridVariant parameters(g_variant_ref_sink(
        g_variant_new(wire::scriptMessageParametersType, "mossGridPrint", FALSE, "https://other.test:8443",
                      "https://other.test:8443/cadre.html?x=1", R"({"action":"begin","size":12})")));
    const auto message = decodeScriptMessage(parameters.get());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->name, "mossGridPrint");
    EXPECT_FALSE(message->frameInfo.isMainFrame);
    EXPECT_EQ(message->frameInfo.securityOrigin, (MossGridSecurityOrigin{"https", "other.test", 8443}));
    ASSERT_TRUE(message->frameInfo.requestURL);
    EXPECT_EQ(message->frameInfo.requestURL->absoluteString(), "https://other.test:8443/cadre.html?x=1");
    EXPECT_EQ(message->body, (nlohmann::json{{"action", "begin"}, {"size", 12}}));
    EXPECT_TRUE(message->webView.expired());
}

TEST(MossGridScriptMessageDecoding, RefusesWrongShapesAndBodiesThatAreNotJSON) {
    MossGridVariant wrongType(g_variant_ref_sink(g_variant_new("(sbss)", "a", TRUE, "null", "about:blank")));
    EXPECT_FALSE(decodeScriptMessage(wrongType.get()));
    MossGridVariant badBody(g_variant_ref_sink(g_variant_new(wire::scriptMessageParametersType, "a", TRUE,
                                                             "https://mossgrid.test", "https://mossgrid.test/", "{")));
    EXPECT_FALSE(decodeScriptMessage(badBody.get()));
    EXPECT_FALSE(decodeScriptMessage(nullptr));
}

TEST(MossGridScriptMessageDecoding, KeepsAnOpaqueSenderOpaqueAndAnUnreadableAddressAbsent) {
    MossGridVariant parameters(g_variant_ref_sink(g_variant_new(
        wire::scriptMessageParametersType, "mossGridDiagnostics", FALSE, "null", "not an address", "[]")));
    const auto message = decodeScriptMessage(parameters.get());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->frameInfo.securityOrigin, MossGridSecurityOrigin{});
    EXPECT_TRUE(message->frameInfo.securityOrigin.protocol.empty());
    EXPECT_FALSE(message->frameInfo.requestURL);
    EXPECT_EQ(message->body, nlohmann::json::array());
}

TEST(MossGridWebViewConfiguration, DeliversToTheChannelOfTheNameAndKeepsTheFirstHandler) {
    MossGridWebViewConfiguration configuration;
    std::vector<std::string> received;
    configuration.addScriptMessageHandler(
        "first", [&](const MossGridScriptMessage& m) { received.push_back("first:" + m.body.dump()); });
    configuration.addScriptMessageHandler(
        "second", [&](const MossGridScriptMessage& m) { received.push_back("second:" + m.body.dump()); });
    configuration.addScriptMessageHandler("first",
                                          [&](const MossGridScriptMessage&) { received.push_back("usurper"); });
    auto webView = std::make_shared<testing::MossGridFakeWebView>(std::move(configuration));

    EXPECT_TRUE(webView->post("first", 1, testing::MossGridFakeWebView::frame("https://mossgrid.test/")));
    EXPECT_TRUE(webView->post("second", "b", testing::MossGridFakeWebView::frame("https://mossgrid.test/")));
    EXPECT_FALSE(webView->post("unknown", nullptr, testing::MossGridFakeWebView::frame("https://mossgrid.test/")));
    EXPECT_EQ(received, (std::vector<std::string>{"first:1", "second:\"b\""}));
}

} // namespace
} // namespace mossgrid
