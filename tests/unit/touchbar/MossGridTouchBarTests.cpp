#include "browser/MossGridNavigationPolicy.h"
#include "engine/MossGridFakeWebView.h"
#include "support/MossGridFixedBundle.h"
#include "touchbar/MossGridTouchBar.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

using Json = nlohmann::json;
using testing::MossGridFakeWebView;

const std::string host = MossGridNavigationPolicy::serviceHost();

std::vector<MossGridTouchBarAction> actions(std::initializer_list<std::pair<std::int64_t, const char*>> entries) {
    std::vector<MossGridTouchBarAction> result;
    for (const auto& [id, label] : entries)
        result.push_back({id, label});
    return result;
}

// The validation of posted lists, each row a body and the actions it yields.
struct ValidationCase {
    const char* name;
    Json body;
    std::vector<MossGridTouchBarAction> expected;
};

void PrintTo(const ValidationCase& row, std::ostream* out) { *out << row.name; }

class TouchBarValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(TouchBarValidationTest, KeepsOnlyValidEntriesAmongTheFirstFive) {
    EXPECT_EQ(MossGridTouchBar::validatedActions(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, TouchBarValidationTest,
    ::testing::Values(
        ValidationCase{"empty list", Json::array(), {}}, ValidationCase{"string", "Enregistrer", {}},
        ValidationCase{"object", Json{{"id", 0}, {"label", "Enregistrer"}}, {}}, ValidationCase{"null", nullptr, {}},
        ValidationCase{"list holding a number", Json::array({Json{{"id", 0}, {"label", "Enregistrer"}}, 3}), {}},
        ValidationCase{
            "list holding a list", Json::array({Json{{"id", 0}, {"label", "Enregistrer"}}, Json::array()}), {}},
        ValidationCase{"valid entries keep their order and ids as given",
                       Json::array({Json{{"id", 7}, {"label", "Onglet"}}, Json{{"id", -2}, {"label", " x "}},
                                    Json{{"id", 7}, {"label", "Onglet"}}}),
                       actions({{7, "Onglet"}, {-2, " x "}, {7, "Onglet"}})},
        ValidationCase{"bad entries are dropped, the rest keep their order",
                       Json::array({Json::object(), Json{{"id", 1.5}, {"label", "Fraction"}},
                                    Json{{"id", "2"}, {"label", "Texte"}}, Json{{"id", 3}},
                                    Json{{"id", 4}, {"label", ""}}, Json{{"id", 5}, {"label", "Sixième"}}}),
                       {}},
        ValidationCase{"a label that is not a string is dropped",
                       Json::array({Json{{"id", 0}, {"label", 12}}, Json{{"id", 1}, {"label", "Fermer"}}}),
                       actions({{1, "Fermer"}})},
        ValidationCase{"only the first five are examined",
                       Json::array({Json{{"id", 0}, {"label", "A"}}, Json{{"id", 1}, {"label", ""}},
                                    Json{{"id", 2}, {"label", "C"}}, Json{{"id", 3}, {"label", "D"}},
                                    Json{{"id", 4}, {"label", "E"}}, Json{{"id", 5}, {"label", "F"}},
                                    Json{{"id", 6}, {"label", "G"}}}),
                       actions({{0, "A"}, {2, "C"}, {3, "D"}, {4, "E"}})},
        ValidationCase{
            "an id beyond the signed range is dropped",
            Json::array({Json{{"id", std::uint64_t(1) << 63}, {"label", "Trop"}}, Json{{"id", 1}, {"label", "Bon"}}}),
            actions({{1, "Bon"}})}));

TEST(TouchBarStateTest, AChangedListResetsTheSecondSetAndAnEqualOneKeepsIt) {
    MossGridTouchBarState state;
    const Json three = Json::array({Json{{"id", 0}, {"label", "Infos"}}, Json{{"id", 1}, {"label", "Notes"}},
                                    Json{{"id", 2}, {"label", "Fermer"}}});
    EXPECT_FALSE(MossGridTouchBar::receiveTouchBarContext(state, Json::array())) << "empty equals the initial list";
    EXPECT_TRUE(MossGridTouchBar::receiveTouchBarContext(state, three));
    EXPECT_EQ(state.actions.size(), 3u);

    state.showsMore = true;
    EXPECT_FALSE(MossGridTouchBar::receiveTouchBarContext(state, three));
    EXPECT_TRUE(state.showsMore);

    Json relabelled = three;
    relabelled[2]["label"] = "Annuler";
    EXPECT_TRUE(MossGridTouchBar::receiveTouchBarContext(state, relabelled));
    EXPECT_FALSE(state.showsMore);
    EXPECT_EQ(state.actions[2].label, "Annuler");

    state.showsMore = true;
    EXPECT_TRUE(MossGridTouchBar::receiveTouchBarContext(state, "not a list"));
    EXPECT_TRUE(state.actions.empty());
    EXPECT_FALSE(state.showsMore);

    // With no actions and the second set shown, another empty list keeps the second set.
    state.showsMore = true;
    EXPECT_FALSE(MossGridTouchBar::receiveTouchBarContext(state, Json::array()));
    EXPECT_TRUE(state.showsMore);
}

TEST(TouchBarStateTest, EachControllerHasItsOwnStateThatEndsWithIt) {
    MossGridTouchBarStates states;
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    auto state = states.stateFor(first);
    EXPECT_TRUE(state->actions.empty());
    EXPECT_FALSE(state->showsMore);
    state->showsMore = true;
    EXPECT_EQ(states.stateFor(first), state);
    EXPECT_NE(states.stateFor(second), state);
    EXPECT_FALSE(states.stateFor(second)->showsMore);
    EXPECT_EQ(states.size(), 2u);
    first.reset();
    EXPECT_EQ(states.size(), 1u);
}

// The layout rule: which centre item, views set and toggle state each state gives.
struct LayoutCase {
    const char* name;
    bool hasActions;
    bool showsMore;
    std::string_view principal;
    std::optional<int> viewsTag;
    bool moreIsOn;
};

void PrintTo(const LayoutCase& row, std::ostream* out) { *out << row.name; }

class TouchBarLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TouchBarLayoutTest, FollowsTheLayoutRule) {
    const auto& row = GetParam();
    MossGridTouchBarState state;
    if (row.hasActions) state.actions = actions({{0, "Infos"}, {1, "Notes"}, {2, "Fermer"}});
    state.showsMore = row.showsMore;
    const auto layout = MossGridTouchBar::layout(state);

    EXPECT_EQ(layout.customizationIdentifier, "fr.mossgrid.mac.touchbar");
    EXPECT_EQ(layout.principalItem, row.principal);
    const std::vector<std::string_view> items{"fr.mossgrid.mac.touchbar.refresh", MossGridTouchBarItem::smallSpace,
                                              row.principal, MossGridTouchBarItem::smallSpace,
                                              "fr.mossgrid.mac.touchbar.more"};
    EXPECT_EQ(layout.defaultItems, items);
    EXPECT_EQ(layout.moreIsOn, row.moreIsOn);
    ASSERT_EQ(layout.views.has_value(), row.viewsTag.has_value());
    if (row.viewsTag) {
        EXPECT_EQ(layout.views->tag, *row.viewsTag);
        EXPECT_TRUE(layout.contextLabels.empty());
    } else {
        EXPECT_EQ(layout.contextLabels, (std::vector<std::string>{"Infos", "Notes", "Fermer"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, TouchBarLayoutTest,
    ::testing::Values(LayoutCase{"no actions, first set", false, false, "fr.mossgrid.mac.touchbar.views", 0, false},
                      LayoutCase{"no actions, second set", false, true, "fr.mossgrid.mac.touchbar.views", 1, true},
                      LayoutCase{"actions", true, false, "fr.mossgrid.mac.touchbar.context", std::nullopt, false},
                      LayoutCase{"actions, second set", true, true, "fr.mossgrid.mac.touchbar.views", 1, true}));

TEST(TouchBarViewsTest, TheSetsMapLabelsToTheirViews) {
    const auto& first = MossGridTouchBar::viewSetForTag(0);
    const auto& second = MossGridTouchBar::viewSetForTag(1);
    EXPECT_EQ(first.labels, (std::array<std::string_view, 4>{"Véhicules", "Clients", "Agenda", "Notes"}));
    EXPECT_EQ(first.viewNames, (std::array<std::string_view, 4>{"vehicles", "prospects", "agenda", "notes"}));
    EXPECT_EQ(second.labels, (std::array<std::string_view, 4>{"Historique", "Archives", "Transfert", "Réglages"}));
    EXPECT_EQ(second.viewNames, (std::array<std::string_view, 4>{"history", "archives", "transfers", "settings"}));
    EXPECT_EQ(MossGridTouchBar::viewSetForTag(7).tag, 0) << "any other tag is the first set";
}

TEST(TouchBarScriptsTest, CallTheViewsScriptWithTheViewAndTheContextScriptWithTheId) {
    const auto function = MossGridBundle::main().resourceText("mossgrid-touchbar-view", "js");
    ASSERT_TRUE(function) << "the application's views script";
    EXPECT_EQ(MossGridTouchBar::viewScript(MossGridBundle::main(), "prospects"), "(" + *function + ")(\"prospects\")");
    EXPECT_FALSE(MossGridTouchBar::viewScript(testing::MossGridFixedBundle("1.1.3"), "prospects"));
    EXPECT_EQ(MossGridTouchBar::activateScript(1), "window.__mossGridMacTouchBar?.activate(1)");
    EXPECT_EQ(MossGridTouchBar::activateScript(-12), "window.__mossGridMacTouchBar?.activate(-12)");
}

TEST(TouchBarTapsTest, AContextTapSendsThePagesIdOfThatSegment) {
    MossGridFakeWebView webView;
    MossGridTouchBarState state;
    state.actions = actions({{4, "Infos"}, {9, "Notes"}});
    for (int segment : {-1, 2, 5})
        MossGridTouchBar::activateContext(state, segment, webView);
    EXPECT_TRUE(webView.evaluations.empty()) << "segments without an action do nothing";
    MossGridTouchBar::activateContext(state, 1, webView);
    ASSERT_EQ(webView.evaluations.size(), 1u);
    EXPECT_EQ(webView.evaluations[0].source, "window.__mossGridMacTouchBar?.activate(9)");
    EXPECT_FALSE(webView.evaluations[0].wantsCompletion);
}

// A views tap and what its script's outcome does to the bell.
struct ViewTapCase {
    const char* name;
    int tag;
    int segment;
    std::optional<MossGridResult<Json>> outcome; // absent: nothing is evaluated
    std::string_view view;
    bool rings;
};

void PrintTo(const ViewTapCase& row, std::ostream* out) { *out << row.name; }

class TouchBarViewTapTest : public ::testing::TestWithParam<ViewTapCase> {};

TEST_P(TouchBarViewTapTest, ClicksTheViewOrRings) {
    const auto& row = GetParam();
    MossGridFakeWebView webView;
    int rings = 0;
    MossGridTouchBar::changeView(row.tag, row.segment, webView, MossGridBundle::main(), [&rings] { ++rings; });
    if (!row.outcome) {
        EXPECT_TRUE(webView.evaluations.empty());
        EXPECT_EQ(rings, 0);
        return;
    }
    ASSERT_EQ(webView.evaluations.size(), 1u);
    EXPECT_EQ(webView.evaluations[0].source, MossGridTouchBar::viewScript(MossGridBundle::main(), row.view));
    EXPECT_EQ(rings, 0) << "nothing rings before the script completes";
    ASSERT_TRUE(webView.completeNextEvaluation(*row.outcome));
    EXPECT_EQ(rings, row.rings ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Taps, TouchBarViewTapTest,
    ::testing::Values(ViewTapCase{"clicked", 0, 1, MossGridResult<Json>(Json(true)), "prospects", false},
                      ViewTapCase{"second set", 1, 3, MossGridResult<Json>(Json(true)), "settings", false},
                      ViewTapCase{"missing or hidden link", 0, 0, MossGridResult<Json>(Json(false)), "vehicles", true},
                      ViewTapCase{"no value", 0, 2, MossGridResult<Json>(Json(nullptr)), "agenda", true},
                      ViewTapCase{"not a Boolean", 1, 0, MossGridResult<Json>(Json(1)), "history", true},
                      ViewTapCase{"script error", 0, 3,
                                  MossGridResult<Json>(MossGridError{"WebKitJavascriptError", 699, "boom", {}}),
                                  "notes", true},
                      ViewTapCase{"segment before the first", 0, -1, std::nullopt, "", false},
                      ViewTapCase{"segment after the fourth", 1, 4, std::nullopt, "", false}));

TEST(TouchBarViewsScriptTest, AViewsTapRingsWithoutItsScript) {
    MossGridFakeWebView webView;
    int rings = 0;
    MossGridTouchBar::changeView(0, 1, webView, testing::MossGridFixedBundle("1.1.3"), [&rings] { ++rings; });
    EXPECT_TRUE(webView.evaluations.empty());
    EXPECT_EQ(rings, 1);
}

// Stands in for the browser controller: applies what it receives to its own state.
class RecordingController final : public MossGridTouchBarController {
public:
    void receiveTouchBarContext(const Json& body) override {
        bodies.push_back(body);
        if (MossGridTouchBar::receiveTouchBarContext(state, body)) ++rebuilds;
    }
    MossGridTouchBarState state;
    std::vector<Json> bodies;
    int rebuilds = 0;
};

MossGridWebViewConfiguration configured(std::weak_ptr<MossGridTouchBarController> controller, bool withScript) {
    std::map<std::string, std::string> resources;
    if (withScript) resources.emplace("mossgrid-touchbar.js", "window.__mossGridMacTouchBar = {};\n");
    MossGridWebViewConfiguration configuration;
    MossGridTouchBar::configure(configuration, std::move(controller),
                                testing::MossGridFixedBundle("1.1.3", "7", std::move(resources)));
    return configuration;
}

TEST(TouchBarBridgeTest, InstallsTheChannelAndTheScriptAtDocumentEndInTheMainFrame) {
    auto controller = std::make_shared<RecordingController>();
    const auto configuration = configured(controller, true);
    ASSERT_TRUE(configuration.scriptMessageHandler("mossGridTouchBar"));
    ASSERT_EQ(configuration.userScripts().size(), 1u);
    EXPECT_EQ(configuration.userScripts()[0].source, "window.__mossGridMacTouchBar = {};\n");
    EXPECT_EQ(configuration.userScripts()[0].injectionTime, MossGridUserScriptInjectionTime::atDocumentEnd);
    EXPECT_EQ(configuration.userScripts()[0].frames, MossGridUserScriptFrames::mainFrameOnly);

    const auto withoutScript = configured(controller, false);
    EXPECT_TRUE(withoutScript.scriptMessageHandler("mossGridTouchBar")) << "the channel works without the script";
    EXPECT_TRUE(withoutScript.userScripts().empty());
}

// Who may post: only the main frame of an https page of the service host or a subdomain.
struct SenderCase {
    const char* name;
    std::string address;
    bool isMainFrame;
    bool accepted;
};

void PrintTo(const SenderCase& row, std::ostream* out) { *out << row.name; }

class TouchBarSenderTest : public ::testing::TestWithParam<SenderCase> {};

TEST_P(TouchBarSenderTest, AcceptsOnlyTheServicesMainFrame) {
    const auto& row = GetParam();
    auto controller = std::make_shared<RecordingController>();
    auto webView = std::make_shared<MossGridFakeWebView>(configured(controller, true));
    const Json body = Json::array({Json{{"id", 0}, {"label", "Payer"}}});
    ASSERT_TRUE(webView->post("mossGridTouchBar", body, MossGridFakeWebView::frame(row.address, row.isMainFrame)));
    EXPECT_EQ(controller->bodies.size(), row.accepted ? 1u : 0u);
    EXPECT_EQ(controller->state.actions.size(), row.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, TouchBarSenderTest,
    ::testing::Values(SenderCase{"service main frame", "https://" + host + "/", true, true},
                      SenderCase{"subdomain, other port", "https://app." + host + ":8443/x", true, true},
                      SenderCase{"upper-case host", "https://APP." + host + "/", true, true},
                      SenderCase{"service subframe", "https://" + host + "/", false, false},
                      SenderCase{"plain http", "http://" + host + "/", true, false},
                      SenderCase{"other site", "https://other.test/", true, false},
                      SenderCase{"host ending like the service", "https://evil" + host + "/", true, false},
                      SenderCase{"opaque origin", "data:text/html,x", true, false}));

} // namespace
} // namespace mossgrid
