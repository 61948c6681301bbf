/*
 * Pins down the main menu. mossGridMainMenu gives four titled menus, each made of sections of
 * items. mossGridMenuItems gives the same items as one flat list, in menu order, each with a
 * title, an action name, accelerators, a target and a checkable flag. The first test compares the
 * titles and section breaks of each menu. The second test compares every field of every item and
 * also requires that no action name and no accelerator appears twice. mossGridAboutVersion is
 * checked on its own for the three bundle version cases.
 */
#include "shell/MossGridMainMenu.h"

#include "support/MossGridFixedBundle.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

using Target = MossGridMenuTarget;

// Titles per section, a section break written as "—".
std::vector<std::string> layout(const MossGridMenu& menu) {
    // A break is added before each section except the first, so "—" never starts or ends the list.
    // An empty section in the middle would still add its own break.
    std::vector<std::string> titles;
    for (const auto& section : menu.sections) {
        if (!titles.empty()) titles.emplace_back("—");
        for (const auto& item : section)
            titles.emplace_back(item.title);
    }
    return titles;
}

TEST(MossGridMainMenuTest, FourMenusHoldTheirItemsInOrderWithTheirSeparators) {
    const auto& menus = mossGridMainMenu();
    // The count is checked first so that the indexed loop below cannot read past the end of the
    // menus.
    ASSERT_EQ(menus.size(), 4u);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected{
        {"MossGrid",
         {"À propos de MossGrid", "Raccourcis clavier", "—", "Rechercher les mises à jour…",
          "Oublier tous les comptes mémorisés", "—", "Quitter MossGrid"}},
        {"Édition",
         {"Annuler", "Rétablir", "—", "Couper", "Copier", "Coller", "—", "Tout sélectionner", "—",
          "Rechercher dans la page…"}},
        {"Navigation",
         {"Actualiser", "Actualiser sans le cache", "Accueil MossGrid", "—", "Zoom avant", "Zoom arrière",
          "Taille normale", "—", "Barre d’actions"}},
        {"Diagnostic", {"Journal des erreurs…", "Exporter le journal…", "—", "Ouvrir le dossier des journaux"}},
    };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(expected[index].first);
        EXPECT_EQ(menus[index].title, expected[index].first);
        EXPECT_EQ(layout(menus[index]), expected[index].second);
    }
}

TEST(MossGridMainMenuTest, ItemsHaveTheirActionsShortcutsAndTargets) {
    // checkable defaults to false, so only the action-bar row states it.
    struct Row {
        std::string title;
        std::string action;
        std::vector<std::string_view> accelerators;
        Target target;
        bool checkable = false;
    };
    const std::vector<Row> rows{
        {"À propos de MossGrid", "about", {}, Target::application},
        {"Raccourcis clavier", "show-shortcuts", {"<Control>question"}, Target::application},
        {"Rechercher les mises à jour…", "check-for-updates", {}, Target::updates},
        {"Oublier tous les comptes mémorisés", "forget-saved-credentials", {}, Target::mainBrowser},
        {"Quitter MossGrid", "quit", {"<Control>q"}, Target::application},
        {"Annuler", "undo", {"<Control>z"}, Target::focusedWidget},
        {"Rétablir", "redo", {"<Shift><Control>z"}, Target::focusedWidget},
        {"Couper", "cut", {"<Control>x"}, Target::focusedWidget},
        {"Copier", "copy", {"<Control>c"}, Target::focusedWidget},
        {"Coller", "paste", {"<Control>v"}, Target::focusedWidget},
        {"Tout sélectionner", "select-all", {"<Control>a"}, Target::focusedWidget},
        {"Rechercher dans la page…", "find", {"<Control>f"}, Target::frontBrowser},
        {"Actualiser", "reload", {"<Control>r", "F5"}, Target::mainBrowser},
        {"Actualiser sans le cache", "reload-from-server", {"<Shift><Control>r", "<Shift>F5"}, Target::mainBrowser},
        {"Accueil MossGrid", "go-home", {"<Control>0"}, Target::mainBrowser},
        {"Zoom avant", "zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}, Target::application},
        {"Zoom arrière", "zoom-out", {"<Control>minus", "<Control>KP_Subtract"}, Target::application},
        {"Taille normale", "zoom-reset", {"<Control>KP_0", "<Shift><Control>parenright"}, Target::application},
        {"Barre d’actions", "show-action-bar", {"F9"}, Target::application, true},
        {"Journal des erreurs…", "show-diagnostics", {"<Control><Alt>j"}, Target::mainBrowser},
        {"Exporter le journal…", "export-diagnostics", {}, Target::mainBrowser},
        {"Ouvrir le dossier des journaux", "open-diagnostics-folder", {}, Target::mainBrowser},
    };
    // The rows follow the menus' order, so a flat list in any other order fails at the first title
    // that does not match.
    const auto items = mossGridMenuItems();
    ASSERT_EQ(items.size(), rows.size());
    std::set<std::string_view> actions;
    std::set<std::string_view> accelerators;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].title);
        EXPECT_EQ(items[index].title, rows[index].title);
        EXPECT_EQ(items[index].action, rows[index].action);
        EXPECT_EQ(items[index].accelerators, rows[index].accelerators);
        EXPECT_EQ(items[index].target, rows[index].target);
        EXPECT_EQ(items[index].checkable, rows[index].checkable);
        // One action per item and one item per shortcut, or one key would do two things.
        EXPECT_TRUE(actions.insert(items[index].action).second);
        // std::set::insert sets .second to false when the value is already present. This flags an
        // accelerator that two items share.
        for (const auto accelerator : items[index].accelerators)
            EXPECT_TRUE(accelerators.insert(accelerator).second) << accelerator;
    }
}

TEST(MossGridMainMenuTest, AboutShowsTheVersionWithTheBuildNumberWhenThereIsOne) {
    using testing::MossGridFixedBundle;
    // The build number goes in parentheses after the version and is left out when absent. With no
    // version at all the text is "développement". Unlike the command line's version line, nothing
    // such as "sans build" is added.
    EXPECT_EQ(mossGridAboutVersion(MossGridFixedBundle("1.1.3", "42")), "1.1.3 (42)");
    EXPECT_EQ(mossGridAboutVersion(MossGridFixedBundle("1.1.3")), "1.1.3");
    EXPECT_EQ(mossGridAboutVersion(MossGridFixedBundle(std::nullopt)), "développement");
}

} // namespace
} // namespace mossgrid
