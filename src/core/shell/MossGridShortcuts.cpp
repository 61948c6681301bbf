/*
 * Builds the groups of the shortcuts window by walking the menu table, keeping the items that have
 * keys, then appends fixed groups for the find bar, the pane keys and the error view. The key
 * arrays are copied, so the list follows whatever those arrays hold.
 */
#include "shell/MossGridShortcuts.h"

#include "shell/MossGridMainMenu.h"

#include <iterator>

namespace mossgrid {
namespace {

// The size is deduced from the array, so a key added to one of the key tables needs no change
// here.
template <std::size_t Size> std::vector<std::string> accelerators(const std::string_view (&keys)[Size]) {
    return {std::begin(keys), std::end(keys)};
}

} // namespace

std::vector<MossGridShortcutGroup> mossGridShortcutGroups() {
    std::vector<MossGridShortcutGroup> groups;
    for (const auto& menu : mossGridMainMenu()) {
        MossGridShortcutGroup group{std::string(menu.title), {}};
        for (const auto& section : menu.sections)
            for (const auto& item : section) {
                // Items without keys, such as the about item, are left out. A menu left with
                // nothing is dropped below.
                if (item.accelerators.empty()) continue;
                // All of an item's accelerators are listed, not only the first one the menu shows;
                // the gesture stays empty.
                group.shortcuts.push_back(
                    {std::string(item.title), {item.accelerators.begin(), item.accelerators.end()}, {}});
            }
        // The wheel zooms as the zoom items do; it is listed beside them.
        if (menu.title == "Navigation")
            group.shortcuts.push_back({"Zoom avant ou arrière", {}, "Ctrl + molette de la souris"});
        if (!group.shortcuts.empty()) groups.push_back(std::move(group));
    }
    groups.push_back({"Recherche dans la page",
                      {{"Occurrence suivante", accelerators(MossGridFindBarKeys::next), {}},
                       {"Occurrence précédente", accelerators(MossGridFindBarKeys::previous), {}},
                       {"Fermer la recherche", accelerators(MossGridFindBarKeys::close), {}}}});
    groups.push_back({"Zones de la fenêtre",
                      {{"Zone suivante (recherche, page, barre d’actions)", accelerators(MossGridPaneKeys::next), {}},
                       {"Zone précédente", accelerators(MossGridPaneKeys::previous), {}}}});
    // The retry key is written here directly and is not taken from a key table.
    groups.push_back({"Page d’erreur", {{"Réessayer", {"Return"}, {}}}});
    return groups;
}

} // namespace mossgrid
