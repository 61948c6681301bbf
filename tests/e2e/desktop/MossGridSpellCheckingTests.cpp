// French spell checking in the page's editable fields on the real engine: the dictionaries load
// once the first page has, a misspelt word gets guesses in the page's context menu, and without
// a dictionary spell checking stays off.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"
#include "engine/MossGridWebKitEngine.h"

#include <gtest/gtest.h>

namespace mossgrid::e2e {
namespace {

const std::string spellingPage = "https://mossgrid.test/spelling/index.html";

// Whether a test of this process has already loaded a page, and with it the dictionaries.
bool aPageLoadedInThisProcess = false;

// Spell checking is on in the engine, with a French dictionary first.
::testing::AssertionResult checksSpellingInFrenchFirst() {
    WebKitWebContext* context = MossGridWebKitEngine::shared().context();
    if (!webkit_web_context_get_spell_checking_enabled(context))
        return ::testing::AssertionFailure() << "spell checking is off";
    const char* const* languages = webkit_web_context_get_spell_checking_languages(context);
    if (!languages || !languages[0]) return ::testing::AssertionFailure() << "no dictionary";
    if (std::string(languages[0]).substr(0, 2) != "fr")
        return ::testing::AssertionFailure() << "the first dictionary is " << languages[0];
    return ::testing::AssertionSuccess();
}

// What the page's context menu offered about spelling, as the engine built it.
struct SpellingMenu {
    std::vector<MossGridObject<GAction>> guesses;
    bool offersNoGuesses = false;
    bool offersToLearn = false;
};

class MossGridSpellCheckingTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = MossGridBrowserController::create();
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
        gtk_window_present(window->window());
        // Read, then shown as usual: the engine acts on an item only from the menu on screen.
        menuProbe = connectSignal(controller->webView()->webKitWebView(), "context-menu",
                                  [this](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*) -> gboolean {
                                      SpellingMenu read;
                                      for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
                                          auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
                                          switch (webkit_context_menu_item_get_stock_action(entry)) {
                                          case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
                                              read.guesses.push_back(MossGridObject<GAction>::retain(
                                                  webkit_context_menu_item_get_gaction(entry)));
                                              break;
                                          case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
                                              read.offersNoGuesses = true;
                                              break;
                                          case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
                                              read.offersToLearn = true;
                                              break;
                                          default:
                                              break;
                                          }
                                      }
                                      menus.push_back(std::move(read));
                                      return FALSE;
                                  });
        aPageLoadedInThisProcess = true;
        ASSERT_TRUE(loadAndWait(*controller->webView(), spellingPage));
        ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(window->window()); }));
        ASSERT_TRUE(runUntil(
            [] { return webkit_web_context_get_spell_checking_enabled(MossGridWebKitEngine::shared().context()); }));
    }
    void TearDown() override {
        // The engine's settings are the process's: the next test starts from the user's locale.
        MossGridWebKitEngine::shared().configureSpellChecking(MossGridWebKitEngine::localeSpellCheckingLanguages());
        menuProbe.disconnect();
        window.reset();
        controller.reset();
    }

    std::string fieldText() {
        const auto value = evaluate(*controller->webView(), "document.getElementById('note').value");
        return value.ok() && value.value().is_string() ? value.value().get<std::string>() : "";
    }

    // Types the text into the field as a person would, selects its first word and right-clicks
    // on it; true once the engine built its context menu.
    ::testing::AssertionResult rightClickFirstWordOf(const std::string& text) {
        if (!evaluate(*controller->webView(), "document.getElementById('note').focus(); true").ok())
            return ::testing::AssertionFailure() << "no field";
        if (!runProgram({"xdotool", "type", "--delay", "30", text}))
            return ::testing::AssertionFailure() << "no typing";
        if (!runUntil([&] { return fieldText() == text; }))
            return ::testing::AssertionFailure() << "the field holds \"" << fieldText() << "\"";
        const auto length = text.find(' ');
        if (!evaluate(*controller->webView(),
                      "document.getElementById('note').setSelectionRange(0, " + std::to_string(length) + "); true")
                 .ok())
            return ::testing::AssertionFailure() << "no selection";
        // The field's first letters, in the window's surface coordinates (the page puts the
        // field 20 pixels from its corner, in a 40-pixel font).
        graphene_point_t inView = GRAPHENE_POINT_INIT(40.0f, 40.0f), inWindow;
        if (!gtk_widget_compute_point(controller->webView()->widget(), GTK_WIDGET(window->window()), &inView,
                                      &inWindow))
            return ::testing::AssertionFailure() << "no position";
        double surfaceX = 0, surfaceY = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window->window()), &surfaceX, &surfaceY);
        const std::size_t menusBefore = menus.size();
        // The test's window has the focus (SetUp waited for it).
        if (!runProgram({"xdotool", "getwindowfocus", "mousemove", "--window", "%1",
                         std::to_string(static_cast<int>(inWindow.x + surfaceX)),
                         std::to_string(static_cast<int>(inWindow.y + surfaceY)), "click", "3"}))
            return ::testing::AssertionFailure() << "no click";
        if (!runUntil([&] { return menus.size() > menusBefore; })) return ::testing::AssertionFailure() << "no menu";
        return ::testing::AssertionSuccess();
    }

    // Closes the context menu the way a person does.
    void dismissMenu() {
        ASSERT_TRUE(pressKey("Escape"));
        ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(window->window()); }));
    }

    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
    MossGridSignalConnection menuProbe;
    std::vector<SpellingMenu> menus;
};

// The dictionaries are the process's, loaded once: CTest runs this case in a process of its own.
TEST(MossGridSpellCheckingStartTest, TheDictionariesLoadOnlyOnceAPageHasLoaded) {
    if (aPageLoadedInThisProcess) GTEST_SKIP() << "an earlier test of this process loaded the dictionaries";
    MossGridWebKitEngine& engine = MossGridWebKitEngine::shared();
    auto controller = MossGridBrowserController::create();
    MossGridTestWindow window(controller->view(), controller->toolbar());
    gtk_window_present(window.window());
    EXPECT_FALSE(webkit_web_context_get_spell_checking_enabled(engine.context()));
    const char* const* before = webkit_web_context_get_spell_checking_languages(engine.context());
    EXPECT_TRUE(before == nullptr || *before == nullptr);
    aPageLoadedInThisProcess = true;

    ASSERT_TRUE(loadAndWait(*controller->webView(), spellingPage));
    ASSERT_TRUE(runUntil([&] { return webkit_web_context_get_spell_checking_enabled(engine.context()); }));
    EXPECT_TRUE(checksSpellingInFrenchFirst());
}

TEST_F(MossGridSpellCheckingTest, AMisspeltFrenchWordGetsGuessesInTheContextMenuThatCorrectIt) {
    ASSERT_TRUE(checksSpellingInFrenchFirst());

    ASSERT_TRUE(rightClickFirstWordOf("facturre jointe"));
    const SpellingMenu& menu = menus.back();
    ASSERT_FALSE(menu.guesses.empty());
    EXPECT_FALSE(menu.offersNoGuesses);
    EXPECT_TRUE(menu.offersToLearn);
    // Choosing the first guess corrects the word in the field.
    g_action_activate(menu.guesses.front().get(), nullptr);
    ASSERT_TRUE(runUntil([&] { return fieldText() != "facturre jointe"; }));
    EXPECT_EQ(fieldText(), "facture jointe");
    dismissMenu();

    // A correct French word gets no spelling items at all.
    ASSERT_TRUE(evaluate(*controller->webView(), "document.getElementById('note').value = ''; true").ok());
    ASSERT_TRUE(rightClickFirstWordOf("bonjour madame"));
    EXPECT_TRUE(menus.back().guesses.empty());
    EXPECT_FALSE(menus.back().offersToLearn);
    dismissMenu();
}

TEST_F(MossGridSpellCheckingTest, WithoutADictionarySpellCheckingStaysOff) {
    EXPECT_TRUE(MossGridWebKitEngine::shared().configureSpellChecking({"xx_XX", "zz"}).empty());
    WebKitWebContext* context = MossGridWebKitEngine::shared().context();
    EXPECT_FALSE(webkit_web_context_get_spell_checking_enabled(context));
    ASSERT_TRUE(rightClickFirstWordOf("facturre jointe"));
    EXPECT_TRUE(menus.back().guesses.empty());
    EXPECT_FALSE(menus.back().offersToLearn);
    EXPECT_FALSE(menus.back().offersNoGuesses);
    dismissMenu();

    // With the user's languages it is back on, French first.
    const auto inUse =
        MossGridWebKitEngine::shared().configureSpellChecking(MossGridWebKitEngine::localeSpellCheckingLanguages());
    ASSERT_FALSE(inUse.empty());
    EXPECT_EQ(inUse.front().substr(0, 2), "fr");
    EXPECT_TRUE(checksSpellingInFrenchFirst());
}

} // namespace
} // namespace mossgrid::e2e
