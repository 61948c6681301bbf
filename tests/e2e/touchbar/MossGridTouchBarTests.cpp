// The control strip on the real engine: the page script's lists as the channel delivers them,
// its debounce and its clicks, then the strip of a real browser controller, its taps and the
// frames that may not fill it.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"
#include "touchbar/MossGridBrowserTouchBar.h"

#include "engine/MossGridScriptMessageParameters.h"
#include "support/MossGridBundle.h"
#include "touchbar/MossGridTouchBar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mossgrid::e2e {
namespace {

using Json = nlohmann::json;

// The page every test here loads; it defines the helpers the tests call, such as openButtons,
// openDialog, closeDialog, burst and askFrame, and keeps counters like window.clicks that the
// tests read back.
const std::string stripPage = "https://mossgrid.test/strip/index.html";

// Builds the exact array the script posts, with ids numbered from 0 in label order: list({"A",
// "B"}) gives [{"id":0,"label":"A"},{"id":1,"label":"B"}], which compares equal to a post only if
// every id and label matches.
Json list(std::initializer_list<const char*> labels) {
    Json payload = Json::array();
    int id = 0;
    for (const char* label : labels)
        payload.push_back({{"id", id++}, {"label", label}});
    return payload;
}

// JSON encoding of a string is also a valid JavaScript string literal, quotes and newlines
// escaped, so multi-line HTML from raw strings can be spliced into a script call.
std::string quoted(const std::string& text) { return Json(text).dump(); }

// The page script alone in a bare view, with the test's own handler on its channel: exactly
// what the page posts, as the channel delivers it.
class MossGridTouchBarScriptTest : public ::testing::Test {
protected:
    // The script comes from the bundle's resources and is kept in source, because one test runs it
    // a second time by hand.
    void SetUp() override {
        const auto script = MossGridBundle::main().resourceText("mossgrid-touchbar", "js");
        ASSERT_TRUE(script);
        source = *script;
        MossGridWebViewConfiguration configuration;
        // Only main-frame bodies are kept, so posts is exactly what the main frame sent, in
        // arrival order.
        configuration.addScriptMessageHandler("mossGridTouchBar", [this](const MossGridScriptMessage& message) {
            if (message.frameInfo.isMainFrame) posts.push_back(message.body);
        });
        // Injected at document end in the main frame only, as the test of frames checks further
        // down.
        configuration.addUserScript(
            {source, MossGridUserScriptInjectionTime::atDocumentEnd, MossGridUserScriptFrames::mainFrameOnly});
        webView = MossGridWebKitWebView::create(std::move(configuration));
        window = std::make_unique<MossGridTestWindow>(webView->widget());
        ASSERT_TRUE(loadAndWait(*webView, stripPage));
        // Each load posts its list once, even when empty, so waiting for that first post leaves
        // every test starting from a known state.
        ASSERT_TRUE(runUntil([&] { return !posts.empty(); }));
    }
    // The window, which shows the view's widget, is released before the view.
    void TearDown() override {
        window.reset();
        webView.reset();
    }

    Json page(const std::string& script) {
        // On failure the engine's error description is reported with the script, and a null value
        // is returned instead of throwing.
        auto value = evaluate(*webView, script);
        EXPECT_TRUE(value.ok()) << script << ": " << (value.ok() ? "" : value.error().description);
        return value.ok() ? value.value() : Json();
    }

    // Opens a dialog with one button of a label no other step uses and waits for its post: every
    // post before it has arrived by then.
    void sentinel() {
        // The counter makes each label unique ("Fin-1", "Fin-2", …), so a match can never come
        // from an earlier sentinel still in posts.
        const std::string label = "Fin-" + std::to_string(++sentinels);
        page("openButtons(" + quoted(label) + "); true");
        // Posts arrive in order, so once the last one is this single-button list, every change
        // made before it has posted whatever it was going to post.
        ASSERT_TRUE(runUntil([&] { return !posts.empty() && posts.back() == list({label.c_str()}); }))
            << posts.back().dump();
    }

    std::string source;
    std::shared_ptr<MossGridWebKitWebView> webView;
    std::unique_ptr<MossGridTestWindow> window;
    std::vector<Json> posts;
    int sentinels = 0;
};

TEST_F(MossGridTouchBarScriptTest, EveryPageLoadPostsItsListOnceEvenWhenEmpty) {
    // The first load posted one list, and it is empty.
    EXPECT_EQ(posts, std::vector<Json>{Json::array()});
    // Changes that keep the list empty post nothing.
    page("document.body.append(document.createElement('p')); document.body.classList.add('x'); closeDialog(); true");
    // After the sentinel, posts holds only the initial empty list and Fin-1, which proves the
    // three changes in between posted nothing.
    sentinel();
    EXPECT_EQ(posts, (std::vector<Json>{Json::array(), list({"Fin-1"})}));
    // A new document posts again, and clears the list of the one before.
    posts.clear();
    ASSERT_TRUE(loadAndWait(*webView, stripPage));
    ASSERT_TRUE(runUntil([&] { return !posts.empty(); }));
    EXPECT_EQ(posts, std::vector<Json>{Json::array()});
    // A second run of the script in the same document changes nothing.
    EXPECT_EQ(page("window.__first = window.__mossGridMacTouchBar; " + source +
                   "; window.__first === window.__mossGridMacTouchBar"),
              true);
    EXPECT_EQ(page("document.getElementById('same').contentWindow.__mossGridMacTouchBar === undefined"), true)
        << "the script runs in the main frame only";
}

// The dialogs, each with what the page posts for it.
TEST_F(MossGridTouchBarScriptTest, PostsTheDialogsTabsThenItsActions) {
    // Each row is a dialog's HTML and the list expected for it; the expected labels show the
    // rules: five entries at most, tabs before actions, and labels cut at 24 UTF-16 units.
    const struct {
        const char* name;
        const char* html;
        Json expected;
    } dialogs[] = {
        {"two tabs and three footer buttons",
         R"(<nav class="tabs main-tabs"><button>Infos</button><button>Suivi</button></nav>
            <div class="modal-footer"><button>Annuler</button><button>Archiver</button><button>Valider</button></div>)",
         list({"Infos", "Suivi", "Annuler", "Archiver", "Valider"})},
        {"seven buttons give the first five",
         R"(<div class="modal-footer"><button>Un</button><button>Deux</button><button>Trois</button>
            <button>Quatre</button><button>Cinq</button><button>Six</button><button>Sept</button></div>)",
         list({"Un", "Deux", "Trois", "Quatre", "Cinq"})},
        {"labels: aria-label, title, text folded, counts dropped, cut at 24",
         R"(<div class="modal-footer"><button aria-label="Par aria" title="Par titre">Texte</button>
            <button title="Par titre">Texte</button><button>  Relances   en
              attente  12 </button><button>42</button>
            <button>Une étiquette bien trop longue pour la barre</button></div>)",
         list({"Par aria", "Par titre", "Relances en attente", "42", "Une étiquette bien trop "})},
        {"a cut never splits a character written as two units",
         R"(<div class="modal-footer"><button>Envoyer le devis signé 📨</button>
            <button>xxxxxxxxxxxxxxxxxxxxxx📨y</button><button>xxxxxxxxxxxxxxxxxxxxxxx📨</button></div>)",
         list({"Envoyer le devis signé ", "xxxxxxxxxxxxxxxxxxxxxx📨", "xxxxxxxxxxxxxxxxxxxxxxx"})},
        {"hidden, disabled, empty and invisible buttons are left out",
         R"(<div class="modal-footer"><button hidden>Caché</button><button disabled>Inactif</button>
            <button class="zero">Nul</button><button style="display:none">Aucun</button>
            <button style="visibility:hidden">Invisible</button><button>   </button>
            <button>Garder</button></div>)",
         list({"Garder"})},
        {"form actions count when there is no footer; tabs by their attributes and containers",
         R"(<div class="modal-body"><button data-vehicle-listing>Annonce</button><button data-foo-tab>Photos</button>
            <div role="tablist"><span><button>Frais</button></span></div>
            <div class="settings-tabs"><button>Options</button></div>
            <div class="form-actions"><button>Enregistrer</button></div></div>)",
         list({"Annonce", "Photos", "Frais", "Options", "Enregistrer"})},
        {"a tab that is also a footer button comes once",
         R"(<div class="modal-footer"><button data-sold-view>Vendu</button><button>Fermer</button></div>)",
         list({"Vendu", "Fermer"})},
        {"without tabs, buttons outside the footer and form actions do not count",
         R"(<div class="modal-body"><button>Ailleurs</button></div><div class="modal-footer"><button>Seul</button></div>)",
         list({"Seul"})},
    };
    // Each dialog replaces the one before; EXPECT rather than ASSERT lets a failing row report and
    // the remaining rows still run.
    for (const auto& dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        page("openDialog(" + quoted(dialog.html) + "); true");
        EXPECT_TRUE(runUntil([&] { return posts.back() == dialog.expected; })) << posts.back().dump();
    }
    // Closing the dialog posts an empty list.
    page("closeDialog(); true");
    EXPECT_TRUE(runUntil([&] { return posts.back() == Json::array(); }));
}

TEST_F(MossGridTouchBarScriptTest, ABurstOfChangesPostsOnceItIsOver) {
    page("openButtons('Garder'); true");
    ASSERT_TRUE(runUntil([&] { return posts.back() == list({"Garder"}); }));
    // Remembered so that only the posts after this point are compared below.
    const auto before = posts.size();
    // Forty changes that open and close the dialog, ending open: nothing changed once they
    // are over, so nothing is posted.
    page("burst(40); true");
    // The page's burstDone flag says all forty changes were made; the sentinel then flushes
    // anything they posted.
    ASSERT_TRUE(runUntil([&] { return page("window.burstDone") == true; }));
    sentinel();
    // The slice from before to the end holds only Fin-1: the debounce waited for the burst to end
    // and found the same list it had already posted.
    EXPECT_EQ(std::vector<Json>(posts.begin() + long(before), posts.end()), std::vector<Json>{list({"Fin-1"})});
}

TEST_F(MossGridTouchBarScriptTest, ActivateClicksOnlyAConnectedVisibleButton) {
    page("openButtons('A', 'B', 'C', 'D'); true");
    ASSERT_TRUE(runUntil([&] { return posts.back() == list({"A", "B", "C", "D"}); }));
    // Index 1 is the second entry, B; the click is read straight back without waiting, since
    // activate clicks within the same evaluation.
    page("window.__mossGridMacTouchBar.activate(1); true");
    EXPECT_EQ(page("window.clicks"), Json::array({"B"}));
    // Gone from the document, hidden since the last list, or not in it: nothing is clicked.
    page("const gone = document.querySelector('[data-name=A]'); gone.remove();"
         "document.querySelector('[data-name=C]').style.display = 'none';"
         "window.__mossGridMacTouchBar.activate(0); window.__mossGridMacTouchBar.activate(2);"
         "window.__mossGridMacTouchBar.activate(7); window.__mossGridMacTouchBar.activate('x'); true");
    // Removed A, hidden C, index 7 beyond the list and a non-number 'x' each clicked nothing.
    EXPECT_EQ(page("window.clicks"), Json::array({"B"}));
    // The list is collected again and corrected.
    EXPECT_TRUE(runUntil([&] { return posts.back() == list({"B", "D"}); })) << posts.back().dump();
    // The string '1' is taken as index 1, which in the corrected list [B, D] is D.
    page("window.__mossGridMacTouchBar.activate('1'); true");
    EXPECT_EQ(page("window.clicks"), Json::array({"B", "D"}));
}

// The strip of a real browser controller.
class MossGridTouchBarStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bell counts taps that had nothing to click; onRebuilt records the centre's labels
        // after every rebuild, so shown is the whole history of what the strip displayed.
        controller = MossGridBrowserController::create();
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
        controller->touchBar().setBell([this] { ++bells; });
        controller->touchBar().onRebuilt([this] { shown.push_back(centreLabels()); });
        ASSERT_TRUE(loadAndWait(*controller->webView(), stripPage));
    }
    void TearDown() override {
        // The window goes before the controller whose view and toolbar it shows.
        window.reset();
        controller.reset();
    }

    Json page(const std::string& script) {
        // Returns a null value when evaluation fails, after reporting the script.
        auto value = evaluate(*controller->webView(), script);
        EXPECT_TRUE(value.ok()) << script;
        return value.ok() ? value.value() : Json();
    }

    // The strip's item of that identifier, wherever the action bar placed it.
    static GtkWidget* named(GtkWidget* widget, std::string_view identifier) {
        // Depth-first, in sibling order: a child's own name is checked, then its descendants, then
        // the next sibling; the first match wins and nullptr means no such item.
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (identifier == gtk_widget_get_name(child)) return child;
            if (GtkWidget* found = named(child, identifier)) return found;
        }
        return nullptr;
    }
    // Searches the strip from its root, so the item is found however deeply the action bar nested
    // it.
    GtkWidget* item(std::string_view identifier) const { return named(controller->touchBar().strip(), identifier); }

    // The item's direct children, in order, which are its buttons; empty when the item is absent.
    std::vector<GtkWidget*> buttons(std::string_view identifier) const {
        std::vector<GtkWidget*> found;
        if (GtkWidget* row = item(identifier))
            for (GtkWidget* child = gtk_widget_get_first_child(row); child; child = gtk_widget_get_next_sibling(child))
                found.push_back(child);
        return found;
    }

    // The centre's labels, the views' prefixed with "views:".
    std::vector<std::string> centreLabels() const {
        // View labels are prefixed "views:" so that a view and an action of the same name, such as
        // "Notes", stay distinguishable in comparisons.
        std::vector<std::string> labels;
        for (GtkWidget* button : buttons(MossGridTouchBarItem::views))
            labels.push_back(std::string("views:") + gtk_button_get_label(GTK_BUTTON(button)));
        for (GtkWidget* button : buttons(MossGridTouchBarItem::context))
            labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
        return labels;
    }

    // False when the toggle item is missing as well as when it is off.
    bool moreIsOn() const {
        GtkWidget* more = item(MossGridTouchBarItem::more);
        return more && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(more));
    }

    // Emits "clicked" directly, as a tap would; the ASSERT only ends this helper, so callers go on
    // after a null button.
    void tap(GtkWidget* button) {
        ASSERT_NE(button, nullptr);
        g_signal_emit_by_name(button, "clicked");
    }

    // Taps the first button of that item whose label matches exactly, and reports a failure
    // without stopping the test when none does.
    void tapLabel(std::string_view identifier, const std::string& label) {
        for (GtkWidget* button : buttons(identifier))
            if (label == gtk_button_get_label(GTK_BUTTON(button))) return tap(button);
        ADD_FAILURE() << "no button " << label;
    }

    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
    int bells = 0;
    std::vector<std::vector<std::string>> shown;
};

// The centre with the toggle off, then with it on, as the layout test shows.
const std::vector<std::string> firstViews{"views:Véhicules", "views:Clients", "views:Agenda", "views:Notes"};
const std::vector<std::string> secondViews{"views:Historique", "views:Archives", "views:Transfert", "views:Réglages"};

TEST_F(MossGridTouchBarStripTest, FollowsTheLayoutRule) {
    EXPECT_FALSE(controller->touchBar().isShown()) << "hidden until the user shows it";
    ASSERT_NE(item(MossGridTouchBarItem::refresh), nullptr);
    EXPECT_EQ(centreLabels(), firstViews);
    EXPECT_FALSE(moreIsOn());

    // The toggle switches the centre to the second set of views.
    tap(item(MossGridTouchBarItem::more));
    EXPECT_EQ(centreLabels(), secondViews);
    EXPECT_TRUE(moreIsOn());

    // New actions take the centre and turn the toggle off.
    page("openButtons('Infos', 'Notes', 'Fermer'); true");
    ASSERT_TRUE(runUntil([&] { return centreLabels() == std::vector<std::string>{"Infos", "Notes", "Fermer"}; }));
    EXPECT_FALSE(moreIsOn());
    // With actions shown, the toggle swaps between the second views and the actions, and back.
    tap(item(MossGridTouchBarItem::more));
    EXPECT_EQ(centreLabels(), secondViews);
    tap(item(MossGridTouchBarItem::more));
    EXPECT_EQ(centreLabels(), (std::vector<std::string>{"Infos", "Notes", "Fermer"}));

    // Closing the dialog brings the first views back, the toggle off even if it was on.
    tap(item(MossGridTouchBarItem::more));
    page("closeDialog(); true");
    ASSERT_TRUE(runUntil([&] { return centreLabels() == firstViews; }));
    EXPECT_FALSE(moreIsOn());

    // Without actions, another page without dialog keeps the second set.
    tap(item(MossGridTouchBarItem::more));
    // Counted before the reload, to show afterwards that the new page's empty list caused no
    // rebuild.
    const auto rebuilds = shown.size();
    ASSERT_TRUE(loadAndWait(*controller->webView(), stripPage));
    page("openButtons('Repère'); true");
    ASSERT_TRUE(runUntil([&] { return centreLabels() == std::vector<std::string>{"Repère"}; }));
    // Exactly one rebuild since the count, the one for 'Repère'.
    EXPECT_EQ(shown.size(), rebuilds + 1) << "the new page's empty list rebuilt nothing";
}

TEST_F(MossGridTouchBarStripTest, AContextTapClicksThePagesButton) {
    page("openButtons('Infos', 'Notes', 'Fermer'); true");
    ASSERT_TRUE(runUntil([&] { return centreLabels() == std::vector<std::string>{"Infos", "Notes", "Fermer"}; }));
    // Tapping the strip's button makes the page click its own button of the same entry.
    tapLabel(MossGridTouchBarItem::context, "Notes");
    EXPECT_TRUE(runUntil([&] { return page("window.clicks") == Json::array({"Notes"}); }));
    // The button has gone since: nothing is clicked and the strip is corrected.
    page("document.querySelector('[data-name=Fermer]').remove(); true");
    // The tap reaches a button that has gone, so the page clicks nothing and posts the list again
    // without it.
    tapLabel(MossGridTouchBarItem::context, "Fermer");
    ASSERT_TRUE(runUntil([&] { return centreLabels() == std::vector<std::string>{"Infos", "Notes"}; }));
    EXPECT_EQ(page("window.clicks"), Json::array({"Notes"}));
}

// A label cut inside an emoji once left the strip with the previous list while the page's
// positions followed the new one: a tap on what the strip showed clicked another button.
TEST_F(MossGridTouchBarStripTest, ALabelCutInsideACharacterReplacesTheListAndATapClicksWhatItShows) {
    page("openButtons('Annuler', 'Valider'); true");
    ASSERT_TRUE(runUntil([&] { return centreLabels() == std::vector<std::string>{"Annuler", "Valider"}; }));
    // The second label is cut at 24 units, which drops the emoji; the strip must show this new
    // list, not keep the previous one.
    page("openButtons('Annuler', 'Envoyer le devis signé 📨'); true");
    ASSERT_TRUE(runUntil([&] {
        return centreLabels() == std::vector<std::string>{"Annuler", "Envoyer le devis signé "};
    })) << testing::PrintToString(centreLabels());
    // The tap on the cut label clicks the page's button with the full label, so the tap and the
    // click refer to the same entry.
    tapLabel(MossGridTouchBarItem::context, "Envoyer le devis signé ");
    EXPECT_TRUE(runUntil([&] { return page("window.clicks") == Json::array({"Envoyer le devis signé 📨"}); }))
        << page("window.clicks");
}

// Half a character posted by the page itself is read as U+FFFD rather than refusing the list.
TEST_F(MossGridTouchBarStripTest, HalfACharacterInAPostedLabelReadsAsAReplacementCharacter) {
    page("openButtons('Annuler', 'Valider'); true");
    ASSERT_TRUE(runUntil([&] { return centreLabels() == std::vector<std::string>{"Annuler", "Valider"}; }));
    page("window.webkit.messageHandlers.mossGridTouchBar.postMessage("
         "[{id: 0, label: 'Annuler'}, {id: 1, label: 'Envoyer \\ud83d'}]); true");
    EXPECT_TRUE(runUntil([&] {
        // EF BF BD is the UTF-8 encoding of U+FFFD, the replacement character.
        return centreLabels() == std::vector<std::string>{"Annuler", "Envoyer \xEF\xBF\xBD"};
    })) << testing::PrintToString(centreLabels());
}

// A list the user interface cannot read, as if the content process had sent it: the strip no
// longer shows labels that may not match the page's buttons. A frame the channel does not hear
// changes nothing.
TEST_F(MossGridTouchBarStripTest, AListTheApplicationCannotReadClearsTheStrip) {
    page("openButtons('Annuler', 'Valider'); true");
    ASSERT_TRUE(runUntil([&] { return centreLabels() == std::vector<std::string>{"Annuler", "Valider"}; }));
    // Builds a script message as the content process would: handler name, main-frame flag, origin,
    // page address and a body cut off mid-object, so it can never parse.
    const auto deliver = [&](bool isMainFrame) {
        auto message = MossGridObject<WebKitUserMessage>::sink(webkit_user_message_new(
            wire::scriptMessageName,
            wire::newScriptMessageParameters("mossGridTouchBar", isMainFrame, "https://mossgrid.test",
                                             stripPage.c_str(), "[{\"id\":0,")));
        gboolean handled = FALSE;
        // Emitted straight on the engine's view; the handler claims the message whichever frame it
        // names.
        g_signal_emit_by_name(controller->webView()->webKitWebView(), "user-message-received", message.get(), &handled);
        EXPECT_TRUE(handled);
    };
    // A message from a frame other than the main one is dropped, and the actions stay.
    deliver(false);
    EXPECT_EQ(centreLabels(), (std::vector<std::string>{"Annuler", "Valider"}));
    // An unreadable list from the main frame clears the actions, and the centre falls back to the
    // first views.
    deliver(true);
    EXPECT_TRUE(runUntil([&] { return centreLabels() == firstViews; })) << testing::PrintToString(centreLabels());
}

TEST_F(MossGridTouchBarStripTest, AViewsTapClicksTheViewsLinkOrRings) {
    // The Clients view taps the page link marked data-view=prospects, and nothing rings.
    tapLabel(MossGridTouchBarItem::views, "Clients");
    ASSERT_TRUE(runUntil([&] { return page("window.viewClicks") == Json::array({"prospects"}); }));
    EXPECT_EQ(bells, 0);

    // With the link hidden, the same tap has nothing to click and rings the bell.
    page("document.querySelector('[data-view=prospects]').style.display = 'none'; true");
    tapLabel(MossGridTouchBarItem::views, "Clients");
    ASSERT_TRUE(runUntil([&] { return bells == 1; }));

    // The second set of views is reached through the toggle before its labels can be tapped.
    tap(item(MossGridTouchBarItem::more));
    tapLabel(MossGridTouchBarItem::views, "Réglages");
    ASSERT_TRUE(runUntil([&] { return page("window.viewClicks") == Json::array({"prospects", "settings"}); }));
    tapLabel(MossGridTouchBarItem::views, "Archives"); // no such link
    ASSERT_TRUE(runUntil([&] { return bells == 2; }));
    tapLabel(MossGridTouchBarItem::views, "Transfert"); // hidden link
    ASSERT_TRUE(runUntil([&] { return bells == 3; }));
    EXPECT_EQ(page("window.viewClicks"), Json::array({"prospects", "settings"}));
}

TEST_F(MossGridTouchBarStripTest, FramesCannotFillTheStrip) {
    // Object.assign adds a kind property to the posted array, under which the page records each
    // frame's outcome.
    for (const std::string frame : {"same", "sub", "sandboxed", "data"})
        page("askFrame('" + frame + "', Object.assign([{id: 0, label: 'Piège " + frame + "'}], {kind: '" + frame +
             "'})); true");
    // All four frames have posted before the main frame does anything.
    ASSERT_TRUE(runUntil([&] { return page("Object.keys(window.frameOutcomes).length") == 4; }))
        << page("JSON.stringify(window.frameOutcomes)");
    // The main frame's own list comes after the frames' posts, which were not heard.
    page("openButtons('Vrai'); true");
    ASSERT_TRUE(runUntil([&] { return centreLabels() == std::vector<std::string>{"Vrai"}; }));
    // shown holds every rebuild since SetUp, so no frame's label ever reached the strip, not even
    // briefly.
    for (const auto& labels : shown)
        for (const auto& label : labels)
            EXPECT_EQ(label.find("Piège"), std::string::npos) << label;
}

TEST_F(MossGridTouchBarStripTest, ALongLabelPostedByThePageItselfDoesNotWidenTheWindow) {
    // The strip is shown for the measurement; the preference is shared by every window and saved,
    // so it is turned off again at the end.
    MossGridTouchBarPreference::setShown(true);
    page("window.webkit.messageHandlers.mossGridTouchBar.postMessage("
         "[{id: 0, label: 'x'.repeat(5000)}, {id: 1, label: 'Fermer'}]); true");
    // The channel keeps the whole 5000-character label; only its display must stay narrow.
    ASSERT_TRUE(runUntil([&] { return centreLabels().size() == 2 && centreLabels()[0].size() == 5000; }));
    int minimum = 0;
    // The strip's minimum width, which is what would force the window wider.
    gtk_widget_measure(controller->touchBar().strip(), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr,
                       nullptr);
    EXPECT_LT(minimum, 1024);
    MossGridTouchBarPreference::setShown(false);
}

TEST_F(MossGridTouchBarStripTest, TheChoiceToShowItReachesEveryWindowAndIsRemembered) {
    // A second controller and window, to see the preference reach every window, not just this
    // test's.
    auto other = MossGridBrowserController::create();
    MossGridTestWindow otherWindow(other->view(), other->toolbar());
    MossGridTouchBarPreference::setShown(true);
    EXPECT_TRUE(controller->touchBar().isShown());
    EXPECT_TRUE(other->touchBar().isShown());
    // The choice is written to the preference file as a shown=true line.
    std::ifstream saved(MossGridTouchBarPreference::filePath());
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("shown=true"), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::status(MossGridTouchBarPreference::filePath()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A window opened later starts as chosen.
    auto later = MossGridBrowserController::create();
    MossGridTestWindow laterWindow(later->view(), later->toolbar());
    EXPECT_TRUE(later->touchBar().isShown());

    // Turned off again so that later tests start hidden.
    MossGridTouchBarPreference::setShown(false);
    EXPECT_FALSE(controller->touchBar().isShown());
    EXPECT_FALSE(later->touchBar().isShown());
}

TEST_F(MossGridTouchBarStripTest, TheChoiceSavedByTheRelease113IsReadAndMovedOwnerOnly) {
    namespace fs = std::filesystem;
    const fs::path current = MossGridTouchBarPreference::filePath();
    // The older file sits beside the current one under the name window.ini.
    const fs::path former = current.parent_path() / "window.ini";
    // The current file is removed so that only the older one can supply the choice.
    fs::remove(current);
    fs::create_directories(current.parent_path());
    std::ofstream(former) << "[strip]\nshown=true\n";
    // Readable by group and others, so the check below shows the move also narrows the
    // permissions.
    fs::permissions(former, fs::perms(0644));

    // Reloading reads the older file, removes it and writes the current file owner-only.
    MossGridTouchBarPreference::reloadForTesting();
    EXPECT_TRUE(MossGridTouchBarPreference::shown());
    EXPECT_FALSE(fs::exists(former));
    ASSERT_TRUE(fs::exists(current));
    EXPECT_EQ(fs::status(current).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // Saving and reloading again reads false, so the current file is now both read and written.
    MossGridTouchBarPreference::setShown(false);
    MossGridTouchBarPreference::reloadForTesting();
    EXPECT_FALSE(MossGridTouchBarPreference::shown());
}

} // namespace
} // namespace mossgrid::e2e
