// What a screen reader gets from the application: its accessibility tree read through AT-SPI by
// another process (Debian's pyatspi, as Orca reads it), with the page's own content reaching it
// from the engine's sandboxed web process. And the keyboard alone: F6 between the panes, the
// control strip's buttons pressed with Space and Return.

#include "MossGridE2E.h"
#include "browser/MossGridDownloadsView.h"
#include "browser/MossGridFindBar.h"
#include "engine/MossGridWebKitEngine.h"
#include "shell/MossGridApp.h"
#include "touchbar/MossGridBrowserTouchBar.h"

#include "diagnostics/MossGridDiagnosticsStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mossgrid::e2e {
namespace {

using Json = nlohmann::json;

const std::string page = "https://mossgrid.test/a11y/index.html";

// Roles of the controls a person operates or reads a state from, as AT-SPI names them: each
// must have a name of its own.
const std::set<std::string> namedRoles{
    "push button", "toggle button", "check box",       "radio button", "entry",     "password text", "progress bar",
    "status bar",  "menu item",     "check menu item", "spin button",  "combo box", "slider",        "link"};

// Reads the tree in another process: the application answers AT-SPI from this main loop, so
// it keeps running while the reader asks. Null when the reader failed or took too long.
std::optional<Json> readAccessibilityTree() {
    const auto read =
        runProgram({MOSSGRID_ACCESSIBILITY_PYTHON, MOSSGRID_ACCESSIBILITY_TREE_SCRIPT, std::to_string(getpid())}, 90,
                   MossGridProgramOutput::captured);
    if (!read) return std::nullopt;
    auto tree = Json::parse(read.output, nullptr, false);
    if (tree.is_discarded() || tree.is_null()) return std::nullopt;
    return tree;
}

bool hasState(const Json& node, const std::string& state) {
    const auto& states = node["states"];
    return std::find(states.begin(), states.end(), state) != states.end();
}

// Every node under `node`, the node included; a page's content only when asked, since its roles
// are the page's own.
enum class PageContent { skipped, included };
void collect(const Json& node, std::vector<const Json*>& found, PageContent pages) {
    found.push_back(&node);
    if (pages == PageContent::skipped && node["role"] == "document web") return;
    for (const auto& child : node["children"])
        collect(child, found, pages);
}

std::vector<const Json*> nodes(const Json& tree, PageContent pages = PageContent::skipped) {
    std::vector<const Json*> found;
    collect(tree, found, pages);
    return found;
}

const Json* findNode(const Json& tree, const std::string& role, const std::string& name,
                     PageContent pages = PageContent::skipped) {
    for (const Json* node : nodes(tree, pages))
        if ((*node)["role"] == role && (*node)["name"] == name) return node;
    return nullptr;
}

const Json* findNamed(const Json& tree, const std::string& name, PageContent pages = PageContent::skipped) {
    for (const Json* node : nodes(tree, pages))
        if ((*node)["name"] == name) return node;
    return nullptr;
}

// The top-level node (window or dialog) whose name is given.
const Json* window(const Json& tree, const std::string& name) {
    for (const auto& child : tree["children"])
        if (child["name"] == name) return &child;
    return nullptr;
}

// The top-level alert or dialog, if one is shown.
const Json* alertOf(const Json& tree) {
    for (const auto& child : tree["children"])
        if ((child["role"] == "alert" || child["role"] == "dialog") && hasState(child, "visible")) return &child;
    return nullptr;
}

// Keeps the tree of a failed run beside the test's output, to read what the reader saw.
std::string keep(const Json& tree, const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() / ("mossgrid-accessibility-" + name + ".json");
    std::ofstream(path) << tree.dump(2);
    return path.string();
}

// Controls without a name of their own, or with the toolkit's type for a name.
std::vector<std::string> unnamedControls(const Json& tree) {
    std::vector<std::string> unnamed;
    for (const Json* node : nodes(tree)) {
        const std::string role = (*node)["role"];
        const std::string name = (*node)["name"];
        // The toolkit puts only shown widgets in the tree, all of them "visible".
        if (!namedRoles.contains(role) || !hasState(*node, "visible")) continue;
        if (name.empty() || name.starts_with("Gtk")) unnamed.push_back(role + " \"" + name + "\"");
    }
    return unnamed;
}

class MossGridAccessibilityTest : public MossGridApplicationTest {
protected:
    void launchOnPage(MossGridApp& app) {
        ASSERT_NO_FATAL_FAILURE(launch(app));
        ASSERT_TRUE(loadAndWait(*app.browser()->webView(), page));
    }

    // Reads the tree until the condition holds, as a screen reader that comes back later.
    std::optional<Json> treeWhere(const std::function<bool(const Json&)>& condition, const std::string& name) {
        std::optional<Json> last;
        const gint64 deadline = g_get_monotonic_time() + 90 * G_USEC_PER_SEC;
        while (g_get_monotonic_time() < deadline) {
            last = readAccessibilityTree();
            if (last && condition(*last)) return last;
            if (::testing::Test::HasFailure()) break;
        }
        if (last)
            ADD_FAILURE() << "the tree never showed what was expected; the last one read is in " << keep(*last, name);
        else
            ADD_FAILURE() << "no tree of this process was found on the accessibility bus";
        return std::nullopt;
    }
};

TEST_F(MossGridAccessibilityTest, NativeControlsHaveFrenchNamesAndRolesAndClosedBarsAreNotRead) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchOnPage(app);
    g_action_group_activate_action(G_ACTION_GROUP(app.application()), MossGridApp::showActionBarAction, nullptr);
    ASSERT_TRUE(runUntil([&] { return app.browser()->touchBar().isShown(); }));

    // The main window with its toolbar, strip and page; the find bar closed.
    auto tree = treeWhere(
        [](const Json& tree) {
            const Json* main = window(tree, "MossGrid");
            return main && findNode(*main, "push button", "Plus d’onglets");
        },
        "main");
    ASSERT_TRUE(tree);
    const Json& main = *window(*tree, "MossGrid");
    EXPECT_EQ(main["role"], "frame");
    EXPECT_EQ(unnamedControls(main), std::vector<std::string>{}) << keep(*tree, "main");
    for (const auto& [role, name] : std::vector<std::pair<std::string, std::string>>{
             {"push button", "Actualiser"},
             {"push button", "Accueil"},
             {"push button", "Plus d’onglets"},
         }) {
        SCOPED_TRACE(name);
        EXPECT_NE(findNode(main, role, name), nullptr) << keep(*tree, "main");
    }
    EXPECT_NE(findNamed(main, "Onglets MossGrid"), nullptr) << keep(*tree, "main");
    // A closed find bar is not read out at all.
    for (const char* hidden :
         {"Rechercher dans la page", "Occurrence suivante", "Occurrence précédente", "Fermer la recherche"}) {
        SCOPED_TRACE(hidden);
        EXPECT_EQ(findNamed(main, hidden), nullptr) << keep(*tree, "main");
    }

    // Opened and searching: its field, its buttons, and where the match stands as a status.
    app.browser()->findBar().open();
    GtkWidget* entry = app.browser()->findBar().entryForTesting();
    gtk_editable_set_text(GTK_EDITABLE(entry), "mousse");
    ASSERT_TRUE(runUntil([&] { return app.browser()->findBar().matchesText() == "1 sur 2"; }))
        << app.browser()->findBar().matchesText();
    tree = treeWhere(
        [](const Json& tree) {
            const Json* main = window(tree, "MossGrid");
            return main && findNode(*main, "status bar", "1 sur 2");
        },
        "find");
    ASSERT_TRUE(tree);
    const Json& searching = *window(*tree, "MossGrid");
    EXPECT_EQ(unnamedControls(searching), std::vector<std::string>{}) << keep(*tree, "find");
    for (const auto& [role, name] : std::vector<std::pair<std::string, std::string>>{
             {"entry", "Rechercher dans la page"},
             {"push button", "Occurrence suivante"},
             {"push button", "Occurrence précédente"},
             {"push button", "Fermer la recherche"},
         }) {
        SCOPED_TRACE(name);
        EXPECT_NE(findNode(searching, role, name), nullptr) << keep(*tree, "find");
    }

    // Closed again with its button, it leaves the tree; the strip, hidden, leaves it too.
    app.browser()->findBar().close();
    g_action_group_activate_action(G_ACTION_GROUP(app.application()), MossGridApp::showActionBarAction, nullptr);
    ASSERT_TRUE(runUntil([&] { return !app.browser()->touchBar().isShown(); }));
    tree = treeWhere(
        [](const Json& tree) {
            const Json* main = window(tree, "MossGrid");
            return main && !findNamed(*main, "Rechercher dans la page") && !findNamed(*main, "Plus d’onglets");
        },
        "closed");
    EXPECT_TRUE(tree);
    finish(app);
}

TEST_F(MossGridAccessibilityTest, TheErrorViewTheJournalAndAPageAlertAreReadInFrench) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchOnPage(app);
    app.browser()->showError(
        MossGridError{"g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, "Réseau injoignable", {}});
    g_action_group_activate_action(G_ACTION_GROUP(app.application()), "show-diagnostics", nullptr);
    ASSERT_TRUE(
        evaluate(*app.browser()->webView(), "setTimeout(() => alert('Le dossier est enregistré.'), 0); true").ok());
    ASSERT_TRUE(runUntil([&] { return messageDialog("MossGrid") != nullptr; }));

    const auto tree = treeWhere(
        [](const Json& tree) {
            return window(tree, "MossGrid") && window(tree, "Journal des erreurs MossGrid") && alertOf(tree);
        },
        "windows");
    ASSERT_TRUE(tree);
    EXPECT_EQ(unnamedControls(*tree), std::vector<std::string>{}) << keep(*tree, "windows");
    const Json& main = *window(*tree, "MossGrid");
    EXPECT_NE(findNode(main, "push button", "Réessayer"), nullptr) << keep(*tree, "windows");
    EXPECT_NE(findNamed(main, "Impossible d’ouvrir MossGrid"), nullptr);
    const Json& journal = *window(*tree, "Journal des erreurs MossGrid");
    for (const char* button : {"Copier", "Exporter…", "Actualiser"}) {
        SCOPED_TRACE(button);
        EXPECT_NE(findNode(journal, "push button", button), nullptr) << keep(*tree, "windows");
    }
    // The page's alert is a dialog named as the application, that says the page's text, with
    // its button.
    const Json* alert = alertOf(*tree);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ((*alert)["name"], "MossGrid");
    EXPECT_EQ((*alert)["description"], "Le dossier est enregistré.");
    EXPECT_NE(findNamed(*alert, "Le dossier est enregistré."), nullptr) << keep(*tree, "windows");
    EXPECT_NE(findNode(*alert, "push button", "OK"), nullptr) << keep(*tree, "windows");

    clickButton(GTK_DIALOG(messageDialog("MossGrid")), MossGridPageDialogs::firstButtonResponse);
    finish(app);
}

TEST_F(MossGridAccessibilityTest, F6MovesBetweenThePanesAndTheStripAnswersSpaceAndReturn) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    launchOnPage(app);
    g_action_group_activate_action(G_ACTION_GROUP(app.application()), MossGridApp::showActionBarAction, nullptr);
    ASSERT_TRUE(runUntil([&] { return app.browser()->touchBar().isShown() && app.browser()->touchBar().strip(); }));
    ASSERT_TRUE(focusPageIn(app.window(), *app.browser()));
    GtkWidget* pageWidget = app.browser()->webView()->widget();
    GtkWidget* strip = app.browser()->touchBar().strip();
    GtkWidget* findBar = app.browser()->findBar().widget();
    const auto focusIn = [&](GtkWidget* pane) {
        return runUntil([&] {
            GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(app.window()));
            return focus && (focus == pane || gtk_widget_is_ancestor(focus, pane));
        });
    };

    // The find bar closed: the page and the strip, round and round.
    ASSERT_TRUE(pressKey("F6"));
    EXPECT_TRUE(focusIn(strip));
    ASSERT_TRUE(pressKey("F6"));
    EXPECT_TRUE(focusIn(pageWidget));
    ASSERT_TRUE(pressKey("shift+F6"));
    EXPECT_TRUE(focusIn(strip));
    ASSERT_TRUE(pressKey("F6"));
    EXPECT_TRUE(focusIn(pageWidget));

    // With the find bar open, top to bottom: the bar, the page, the strip; Shift+F6 goes back.
    ASSERT_TRUE(pressKey("ctrl+f"));
    ASSERT_TRUE(focusIn(findBar));
    const struct {
        const char* key;
        GtkWidget* pane;
    } steps[] = {{"F6", pageWidget},       {"F6", strip},        {"F6", findBar}, {"shift+F6", strip},
                 {"shift+F6", pageWidget}, {"shift+F6", findBar}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        ASSERT_TRUE(pressKey(step.key));
        EXPECT_TRUE(focusIn(step.pane));
    }

    // A strip button with the keyboard's focus answers Space and Return, as a click.
    ASSERT_TRUE(pressKey("Escape"));
    ASSERT_TRUE(focusIn(pageWidget));
    ASSERT_TRUE(pressKey("F6"));
    ASSERT_TRUE(focusIn(strip));
    const struct {
        const char* button;
        const char* key;
        const char* view;
    } presses[] = {{"Véhicules", "space", "vehicles"}, {"Clients", "Return", "prospects"}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.key);
        GtkWidget* button = buttonLabelled(strip, press.button);
        ASSERT_NE(button, nullptr);
        // Where Tab from the strip's first button leads.
        ASSERT_TRUE(gtk_widget_grab_focus(button));
        ASSERT_TRUE(pressKey(press.key));
        EXPECT_TRUE(runUntil([&] {
            const auto clicks = evaluate(*app.browser()->webView(), "window.viewClicks");
            return clicks.ok() && !clicks.value().empty() && clicks.value().back() == press.view;
        }));
    }
    finish(app);
}

} // namespace
} // namespace mossgrid::e2e
