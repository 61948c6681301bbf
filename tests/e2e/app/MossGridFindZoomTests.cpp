// Finding text in the page, the page zoom and the shortcuts window, on the real application and
// engine, driven from the keyboard and the mouse of the virtual display as a person would.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserZoom.h"
#include "browser/MossGridFindBar.h"
#include "shell/MossGridApp.h"

#include "browser/MossGridPageZoom.h"
#include "shell/MossGridMainMenu.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mossgrid::e2e {
namespace {

const std::string home = "https://mossgrid.test/";
const std::string wordsPage = "https://mossgrid.test/find/words.html";
const std::string framesPage = "https://mossgrid.test/find/frames.html";

// Moves and clicks the mouse with xdotool's own arguments, as a person at the mouse.
bool xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"xdotool"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram(words).succeeded;
}

// Types ASCII letters key by key; "xdotool type" remaps spare key codes, which GTK may not see.
bool typeText(const std::string& text) {
    std::vector<std::string> letters;
    for (const char letter : text)
        letters.emplace_back(1, letter);
    return pressKeys(letters);
}

// Types into the find bar and waits until the engine was asked for the field's whole text. The
// field asks only after a pause in the typing; a pause in the middle of the word (a loaded
// machine) asks for a part of it first, and that part's answer, read as the word's, would be
// followed by the word's own search after the test had moved on.
bool typeSearch(MossGridBrowserController& browser, const std::string& text) {
    if (!typeText(text)) return false;
    WebKitFindController* finder = webkit_web_view_get_find_controller(browser.webView()->webKitWebView());
    GtkEditable* field = GTK_EDITABLE(browser.findBar().entryForTesting());
    return runUntil([&] {
        const char* searched = webkit_find_controller_get_search_text(finder);
        return searched && std::string(searched) == gtk_editable_get_text(field);
    });
}

std::string matchesText(MossGridBrowserController& browser) { return browser.findBar().matchesText(); }

bool findBarOpen(MossGridBrowserController& browser) {
    return browser.findBar().isOpen() && gtk_widget_get_mapped(browser.findBar().widget());
}

double zoomOf(MossGridBrowserController& browser) { return browser.zoom().level(); }

class MossGridFindZoomTest : public MossGridApplicationTest {
protected:
    void SetUp() override {
        MossGridApplicationTest::SetUp();
        std::remove(MossGridZoomPreference::standard().path().c_str());
    }
};

TEST_F(MossGridFindZoomTest, CtrlFFindsTheWordCountsItAndStepsThroughItsMatches) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launch(app);
    ASSERT_TRUE(loadAndWait(*app.browser()->webView(), wordsPage));
    ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
    EXPECT_FALSE(findBarOpen(*app.browser()));

    ASSERT_TRUE(pressKey("ctrl+f"));
    ASSERT_TRUE(runUntil([&] { return findBarOpen(*app.browser()); }));
    GtkWidget* entry = app.browser()->findBar().entryForTesting();
    ASSERT_TRUE(runUntil([&] {
        return gtk_widget_is_focus(gtk_root_get_focus(GTK_ROOT(app.window()))) &&
               gtk_widget_is_ancestor(gtk_root_get_focus(GTK_ROOT(app.window())), entry);
    }));
    ASSERT_TRUE(typeSearch(*app.browser(), "mousse"));
    // Case does not matter; "mousquetaires" is no match.
    ASSERT_TRUE(runUntil([&] { return matchesText(*app.browser()) == "1 sur 3"; })) << matchesText(*app.browser());

    const struct {
        const char* keys;
        const char* shown;
    } steps[] = {
        {"Return", "2 sur 3"},       {"Return", "3 sur 3"}, {"Return", "1 sur 3"},       {"shift+Return", "3 sur 3"},
        {"shift+Return", "2 sur 3"}, {"ctrl+g", "3 sur 3"}, {"shift+ctrl+g", "2 sur 3"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        ASSERT_TRUE(pressKey(step.keys));
        EXPECT_TRUE(runUntil([&] { return matchesText(*app.browser()) == step.shown; })) << matchesText(*app.browser());
    }
    // The engine shows the match it reached as the page's selection.
    EXPECT_EQ(evaluate(*app.browser()->webView(), "getSelection().toString().toLowerCase()").value(), "mousse");

    // A text the page does not hold, then one it holds again.
    ASSERT_TRUE(typeSearch(*app.browser(), "s"));
    EXPECT_TRUE(runUntil([&] { return matchesText(*app.browser()) == "Aucun résultat"; }))
        << matchesText(*app.browser());
    ASSERT_TRUE(pressKey("BackSpace"));
    EXPECT_TRUE(runUntil([&] { return matchesText(*app.browser()) == "1 sur 3"; })) << matchesText(*app.browser());

    // Escape closes the bar, forgets the matches and gives the keys back to the page.
    ASSERT_TRUE(pressKey("Escape"));
    EXPECT_TRUE(runUntil([&] { return !findBarOpen(*app.browser()); }));
    EXPECT_EQ(matchesText(*app.browser()), "");
    EXPECT_TRUE(runUntil([&] { return gtk_window_get_focus(app.window()) == app.browser()->webView()->widget(); }));

    // Reopened, the bar starts empty and finds whatever the case.
    ASSERT_TRUE(pressKey("ctrl+f"));
    ASSERT_TRUE(runUntil([&] { return findBarOpen(*app.browser()); }));
    EXPECT_EQ(gtk_editable_get_text(GTK_EDITABLE(entry)), std::string());
    ASSERT_TRUE(typeSearch(*app.browser(), "MOUSSE"));
    EXPECT_TRUE(runUntil([&] { return matchesText(*app.browser()) == "1 sur 3"; })) << matchesText(*app.browser());
    finish(app);
}

// How far below the top of the page area (under the menu bar) the page starts.
double pageOffset(MossGridBrowserController& browser) {
    graphene_point_t top = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t inArea;
    if (!gtk_widget_compute_point(browser.webView()->widget(), browser.view(), &top, &inArea)) return -1;
    return inArea.y;
}

TEST_F(MossGridFindZoomTest, AClosedFindBarTakesNoPlaceAndIsHidden) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launch(app);
    ASSERT_TRUE(loadAndWait(*app.browser()->webView(), wordsPage));
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_visible(app.browser()->progressForTesting()); }));
    GtkWidget* bar = app.browser()->findBar().widget();
    // Never opened, then opened and closed: the page starts right under the menu bar, and the
    // bar is not drawn, so that it is neither a band over the page nor read out.
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "after a search" : "never opened");
        if (opened) {
            ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
            ASSERT_TRUE(pressKey("ctrl+f"));
            ASSERT_TRUE(runUntil([&] { return findBarOpen(*app.browser()); }));
            ASSERT_TRUE(runUntil([&] { return pageOffset(*app.browser()) > 0; }));
            ASSERT_TRUE(pressKey("Escape"));
            ASSERT_TRUE(runUntil([&] { return !findBarOpen(*app.browser()); }));
        }
        EXPECT_TRUE(runUntil([&] { return pageOffset(*app.browser()) == 0; })) << pageOffset(*app.browser());
        EXPECT_FALSE(gtk_widget_get_visible(bar));
        EXPECT_EQ(gtk_widget_get_height(bar), 0);
    }
    finish(app);
}

TEST_F(MossGridFindZoomTest, TheFindItemSearchesTheWindowInFrontOnly) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    const auto inquiry = app.inquiryWindows().front()->browser();
    ASSERT_TRUE(loadAndWait(*inquiry->webView(), wordsPage));
    ASSERT_TRUE(focusPageIn(app.inquiryWindows().front()->window(), *inquiry));

    g_action_group_activate_action(G_ACTION_GROUP(app.application()), "find", nullptr);
    ASSERT_TRUE(runUntil([&] { return findBarOpen(*inquiry); }));
    EXPECT_FALSE(findBarOpen(*app.browser()));
    ASSERT_TRUE(typeSearch(*inquiry, "mousse"));
    EXPECT_TRUE(runUntil([&] { return matchesText(*inquiry) == "1 sur 3"; })) << matchesText(*inquiry);
    EXPECT_EQ(matchesText(*app.browser()), "");
    finish(app);
}

TEST_F(MossGridFindZoomTest, MatchesInFramesOfEveryKindNeitherBreakNorFoolTheCount) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launch(app);
    ASSERT_TRUE(loadAndWait(*app.browser()->webView(), framesPage));
    // Every frame has loaded its text before the search starts.
    ASSERT_TRUE(runUntil([&] {
        return fixtureServer().requestsFor("/find/lichen.html").size() == 1 &&
               fixtureServer().requestsFor("/find/lichen-same-origin.html").size() == 1;
    }));
    ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
    ASSERT_TRUE(pressKey("ctrl+f"));
    ASSERT_TRUE(runUntil([&] { return findBarOpen(*app.browser()); }));
    ASSERT_TRUE(typeSearch(*app.browser(), "lichen"));

    // Whatever the engine counts across the frames, the bar says "n sur m" with n within m, and
    // keeps answering while the page adds matches at each step.
    auto parsed = [&](unsigned& place, unsigned& count) {
        return std::sscanf(matchesText(*app.browser()).c_str(), "%u sur %u", &place, &count) == 2;
    };
    unsigned place = 0;
    unsigned count = 0;
    ASSERT_TRUE(runUntil([&] { return parsed(place, count); })) << matchesText(*app.browser());
    EXPECT_EQ(place, 1u);
    // The page's own two words at least.
    EXPECT_GE(count, 2u);
    unsigned previousPlace = place;
    for (int step = 0; step < 12; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(pressKey(step % 3 == 2 ? "shift+Return" : "Return"));
        ASSERT_TRUE(runUntil([&] { return parsed(place, count) && place != previousPlace; }))
            << matchesText(*app.browser());
        EXPECT_GE(place, 1u);
        EXPECT_LE(place, count);
        previousPlace = place;
    }
    // The page is still alive and the bar still closes on Escape.
    EXPECT_TRUE(evaluate(*app.browser()->webView(), "window.addedMatches() >= 0").value().get<bool>());
    ASSERT_TRUE(pressKey("Escape"));
    EXPECT_TRUE(runUntil([&] { return !findBarOpen(*app.browser()); }));
    finish(app);
}

TEST_F(MossGridFindZoomTest, AFloodOfMatchesIsCountedUpToALimit) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launch(app);
    ASSERT_TRUE(loadAndWait(*app.browser()->webView(), "https://mossgrid.test/find/flood.html"));
    ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
    ASSERT_TRUE(pressKey("ctrl+f"));
    ASSERT_TRUE(runUntil([&] { return findBarOpen(*app.browser()); }));
    ASSERT_TRUE(typeSearch(*app.browser(), "grain"));
    EXPECT_TRUE(runUntil([&] { return matchesText(*app.browser()) == "1 sur plus de 1000"; }))
        << matchesText(*app.browser());
    ASSERT_TRUE(pressKey("Return"));
    EXPECT_TRUE(runUntil([&] { return matchesText(*app.browser()) == "2 sur plus de 1000"; }))
        << matchesText(*app.browser());
    finish(app);
}

TEST_F(MossGridFindZoomTest, ZoomKeysAndTheWheelZoomEveryWindowAndThePageSeesIt) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(app);
    const auto inquiry = app.inquiryWindows().front()->browser();
    auto pageWidth = [&](MossGridBrowserController& browser) {
        return evaluate(*browser.webView(), "window.visualViewport.width").value().get<double>();
    };
    const double normalWidth = pageWidth(*app.browser());
    ASSERT_GT(normalWidth, 100.0);
    EXPECT_DOUBLE_EQ(zoomOf(*app.browser()), 1.0);

    const struct {
        const char* keys;
        double level;
    } steps[] = {
        {"ctrl+plus", 1.1},   {"ctrl+equal", 1.25},      {"ctrl+KP_Add", 1.5},
        {"ctrl+minus", 1.25}, {"ctrl+KP_Subtract", 1.1}, {"ctrl+plus", 1.25},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys);
        ASSERT_TRUE(pressKey(step.keys));
        EXPECT_TRUE(runUntil([&] { return std::abs(zoomOf(*app.browser()) - step.level) < 1e-6; }))
            << zoomOf(*app.browser());
        EXPECT_NEAR(zoomOf(*inquiry), step.level, 1e-6);
        EXPECT_NEAR(app.zoomLevel(), step.level, 1e-6);
    }
    // The page lays out in fewer, larger CSS pixels.
    EXPECT_TRUE(runUntil([&] { return std::abs(pageWidth(*app.browser()) - normalWidth / 1.25) < 2.0; }))
        << pageWidth(*app.browser()) << " against " << normalWidth;

    // Ctrl and the wheel over the page zoom too, and the page does not scroll or see the wheel.
    ASSERT_TRUE(loadAndWait(*inquiry->webView(), wordsPage));
    ASSERT_TRUE(focusPageIn(app.inquiryWindows().front()->window(), *inquiry));
    ASSERT_TRUE(evaluate(*inquiry->webView(),
                         "window.wheels = 0; addEventListener('wheel', () => { window.wheels += 1; }, true); true")
                    .ok());
    ASSERT_TRUE(xdotool({"getwindowfocus", "mousemove", "--window", "%1", "400", "400"}));
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"}));
    EXPECT_TRUE(runUntil([&] { return std::abs(zoomOf(*inquiry) - 1.5) < 1e-6; })) << zoomOf(*inquiry);
    EXPECT_NEAR(zoomOf(*app.browser()), 1.5, 1e-6);
    ASSERT_TRUE(xdotool({"keydown", "ctrl", "click", "5", "click", "5", "keyup", "ctrl"}));
    EXPECT_TRUE(runUntil([&] { return std::abs(zoomOf(*inquiry) - 1.1) < 1e-6; })) << zoomOf(*inquiry);
    EXPECT_EQ(evaluate(*inquiry->webView(), "window.scrollY").value(), 0);
    EXPECT_EQ(evaluate(*inquiry->webView(), "window.wheels").value(), 0);
    // Without Ctrl the wheel scrolls the page as before.
    ASSERT_TRUE(xdotool({"click", "5"}));
    EXPECT_TRUE(runUntil([&] { return evaluate(*inquiry->webView(), "window.scrollY > 0").value() == true; }));
    EXPECT_NEAR(zoomOf(*inquiry), 1.1, 1e-6);

    // Ctrl+0 still goes home and keeps the zoom; the normal size has its own keys.
    ASSERT_TRUE(loadAndWait(*app.browser()->webView(), wordsPage));
    ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
    ASSERT_TRUE(pressKey("ctrl+0"));
    EXPECT_TRUE(runUntil([&] { return showsLoaded(app.browser(), home); }));
    EXPECT_NEAR(zoomOf(*app.browser()), 1.1, 1e-6);
    ASSERT_TRUE(loadAndWait(*app.browser()->webView(), wordsPage));
    for (const char* keys : {"shift+ctrl+0", "ctrl+KP_0", "ctrl+KP_Insert"}) {
        SCOPED_TRACE(keys);
        g_action_group_activate_action(G_ACTION_GROUP(app.application()), "zoom-in", nullptr);
        ASSERT_GT(zoomOf(*app.browser()), 1.05);
        ASSERT_TRUE(pressKey(keys));
        EXPECT_TRUE(runUntil([&] { return std::abs(zoomOf(*app.browser()) - 1.0) < 1e-6; })) << zoomOf(*app.browser());
        EXPECT_NEAR(zoomOf(*inquiry), 1.0, 1e-6);
        // Never home: the page shown stays.
        EXPECT_TRUE(showsLoaded(app.browser(), wordsPage));
    }
    EXPECT_TRUE(runUntil([&] { return std::abs(pageWidth(*app.browser()) - normalWidth) < 2.0; }));

    // The bounds hold however often the key is pressed.
    for (int press = 0; press < 20; ++press)
        g_action_group_activate_action(G_ACTION_GROUP(app.application()), "zoom-in", nullptr);
    EXPECT_DOUBLE_EQ(app.zoomLevel(), MossGridPageZoom::maximumLevel());
    EXPECT_NEAR(zoomOf(*inquiry), MossGridPageZoom::maximumLevel(), 1e-6);
    for (int press = 0; press < 20; ++press)
        g_action_group_activate_action(G_ACTION_GROUP(app.application()), "zoom-out", nullptr);
    EXPECT_DOUBLE_EQ(app.zoomLevel(), MossGridPageZoom::minimumLevel());
    finish(app);
}

TEST_F(MossGridFindZoomTest, TheLevelIsRememberedForTheNextRunAndItsWindows) {
    {
        // An instance that only changes the level, as the zoom items do, and ends. It stays off
        // the session bus, where the next instance registers.
        MossGridApp first(MossGridApp::Identity::anonymous);
        EXPECT_DOUBLE_EQ(first.zoomLevel(), 1.0);
        first.setZoomLevel(MossGridPageZoom::zoomedIn(MossGridPageZoom::zoomedIn(first.zoomLevel())));
        EXPECT_DOUBLE_EQ(first.zoomLevel(), 1.25);
    }
    struct stat status {};
    ASSERT_EQ(stat(MossGridZoomPreference::standard().path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    MossGridApp second(MossGridApp::Identity::anonymous);
    launchWithInquiryInFront(second);
    EXPECT_NEAR(second.zoomLevel(), 1.25, 1e-6);
    EXPECT_NEAR(zoomOf(*second.browser()), 1.25, 1e-6);
    // A window opened later starts at the level too.
    EXPECT_NEAR(zoomOf(*second.inquiryWindows().front()->browser()), 1.25, 1e-6);
    finish(second);
}

// Every shortcuts line the window shows: title to keys (or to the gesture's description).
std::multimap<std::string, std::string> shownShortcuts(GtkWidget* widget) {
    std::multimap<std::string, std::string> shown;
    if (GTK_IS_SHORTCUTS_SHORTCUT(widget)) {
        MossGridChars title;
        MossGridChars accelerator;
        MossGridChars subtitle;
        g_object_get(widget, "title", &title, "accelerator", &accelerator, "subtitle", &subtitle, nullptr);
        shown.emplace(title ? title.get() : "", accelerator ? accelerator.get() : (subtitle ? subtitle.get() : ""));
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        shown.merge(shownShortcuts(child));
    return shown;
}

GtkWindow* visibleShortcutsWindow() {
    for (GtkWindow* window : toplevels())
        if (GTK_IS_SHORTCUTS_WINDOW(window) && gtk_widget_get_visible(GTK_WIDGET(window))) return window;
    return nullptr;
}

TEST_F(MossGridFindZoomTest, CtrlQuestionMarkShowsEveryShortcutInFrench) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launch(app);
    ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
    for (const char* keys : {"ctrl+question", "ctrl+shift+slash"}) {
        SCOPED_TRACE(keys);
        ASSERT_TRUE(pressKey(keys));
        ASSERT_TRUE(runUntil([] { return visibleShortcutsWindow() != nullptr; }));
        GtkWindow* window = visibleShortcutsWindow();
        EXPECT_EQ(gtk_window_get_title(window), std::string("Raccourcis clavier"));
        EXPECT_EQ(gtk_window_get_transient_for(window), app.window());

        const auto shown = shownShortcuts(GTK_WIDGET(window));
        // Every key of the menu bar, under the item's own French title.
        std::size_t menuKeys = 0;
        for (const auto& item : mossGridMenuItems()) {
            if (item.accelerators.empty()) continue;
            SCOPED_TRACE(std::string(item.title));
            std::string keysShown;
            for (const auto accelerator : item.accelerators)
                keysShown += (keysShown.empty() ? "" : " ") + std::string(accelerator);
            const auto [first, last] = shown.equal_range(std::string(item.title));
            bool listed = false;
            for (auto line = first; line != last; ++line)
                listed = listed || line->second == keysShown;
            EXPECT_TRUE(listed) << keysShown;
            ++menuKeys;
        }
        EXPECT_GE(menuKeys, 15u);
        // And the keys that belong to no menu.
        for (const auto& [title, keys] : std::vector<std::pair<std::string, std::string>>{
                 {"Occurrence suivante", "Return KP_Enter <Control>g"},
                 {"Fermer la recherche", "Escape"},
                 {"Zoom avant ou arrière", "Ctrl + molette de la souris"}}) {
            SCOPED_TRACE(title);
            const auto line = shown.find(title);
            ASSERT_NE(line, shown.end());
            EXPECT_EQ(line->second, keys);
        }
        // Escape closes it, as any shortcuts window.
        gtk_window_present(window);
        ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(window); }));
        ASSERT_TRUE(pressKey("Escape"));
        ASSERT_TRUE(runUntil([] { return visibleShortcutsWindow() == nullptr; }));
        EXPECT_EQ(app.shortcutsWindow(), nullptr);
        ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
    }
    finish(app);
}

} // namespace
} // namespace mossgrid::e2e
