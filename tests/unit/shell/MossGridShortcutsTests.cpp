/*
 * Checks that mossGridShortcutGroups matches the main menu. Each menu item that has accelerators
 * must be listed, with the same keys in the same order, in the group titled like its menu. Items
 * without keys must not be listed there. The second test covers the keys and the mouse gesture
 * that belong to no menu item, and requires that no group is empty.
 */
#include "shell/MossGridShortcuts.h"

#include "shell/MossGridMainMenu.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

// Returns the first shortcut with this title, searching the groups in order, or null when no group
// has it.
const MossGridShortcut* find(const std::vector<MossGridShortcutGroup>& groups, const std::string& title) {
    for (const auto& group : groups)
        for (const auto& shortcut : group.shortcuts)
            if (shortcut.title == title) return &shortcut;
    return nullptr;
}

TEST(MossGridShortcutsTest, ListEveryMenuShortcutUnderItsMenuWithAllItsKeys) {
    const auto groups = mossGridShortcutGroups();
    // Groups are found by title, which must equal the menu's title. If two groups had the same
    // title, the map would keep only the last one.
    std::map<std::string, const MossGridShortcutGroup*> byTitle;
    for (const auto& group : groups)
        byTitle[group.title] = &group;
    std::size_t itemsWithKeys = 0;
    for (const auto& menu : mossGridMainMenu())
        for (const auto& section : menu.sections)
            for (const auto& item : section) {
                SCOPED_TRACE(std::string(item.title));
                const auto group = byTitle.find(std::string(menu.title));
                ASSERT_NE(group, byTitle.end());
                const MossGridShortcut* listed = nullptr;
                // The loop keeps the last match, so if a title appears twice in one group, its
                // later entry is the one compared.
                for (const auto& shortcut : group->second->shortcuts)
                    if (shortcut.title == item.title) listed = &shortcut;
                if (item.accelerators.empty()) {
                    EXPECT_EQ(listed, nullptr);
                    continue;
                }
                ++itemsWithKeys;
                ASSERT_NE(listed, nullptr);
                // The menu holds its keys as string views and the shortcut holds them as strings,
                // so the menu's keys are converted before the comparison. The order of the keys
                // matters.
                EXPECT_EQ(listed->accelerators,
                          std::vector<std::string>(item.accelerators.begin(), item.accelerators.end()));
            }
    // The menu's keys the window must show, and the ones people ask for first.
    EXPECT_GE(itemsWithKeys, 15u);
    for (const char* title : {"Rechercher dans la page…", "Zoom avant", "Zoom arrière", "Taille normale",
                              "Raccourcis clavier", "Accueil MossGrid", "Barre d’actions"})
        EXPECT_NE(find(groups, title), nullptr) << title;
    // This checks the exact keys, not just that the entry exists: "<Control>0" must be the only
    // key for going home.
    EXPECT_EQ(find(groups, "Accueil MossGrid")->accelerators, std::vector<std::string>{"<Control>0"});
}

TEST(MossGridShortcutsTest, ListTheKeysThatBelongToNoMenu) {
    const auto groups = mossGridShortcutGroups();
    // Keys outside the menus. "Return" appears twice, for the next match and for retrying, and the
    // uniqueness check in the menu tests does not cover these entries.
    const struct {
        const char* title;
        std::vector<std::string> accelerators;
    } rows[] = {
        {"Occurrence suivante", {"Return", "KP_Enter", "<Control>g"}},
        {"Occurrence précédente", {"<Shift>Return", "<Shift>KP_Enter", "<Shift><Control>g"}},
        {"Fermer la recherche", {"Escape"}},
        {"Zone suivante (recherche, page, barre d’actions)", {"F6"}},
        {"Zone précédente", {"<Shift>F6"}},
        {"Réessayer", {"Return"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const auto* shortcut = find(groups, row.title);
        ASSERT_NE(shortcut, nullptr);
        EXPECT_EQ(shortcut->accelerators, row.accelerators);
    }
    // Zooming with the wheel has no key, so its entry is described only by its gesture text.
    const auto* wheel = find(groups, "Zoom avant ou arrière");
    ASSERT_NE(wheel, nullptr);
    EXPECT_TRUE(wheel->accelerators.empty());
    EXPECT_EQ(wheel->gesture, "Ctrl + molette de la souris");
    // No group is empty and every line says how it is done.
    for (const auto& group : groups) {
        SCOPED_TRACE(group.title);
        EXPECT_FALSE(group.shortcuts.empty());
        for (const auto& shortcut : group.shortcuts)
            EXPECT_TRUE(!shortcut.accelerators.empty() || !shortcut.gesture.empty()) << shortcut.title;
    }
}

} // namespace
} // namespace mossgrid
