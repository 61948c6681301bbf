/*
 * Holds the whole menu bar as one table, built on first use, and derives from it a flat item list
 * and the about box's version text. Each menu is a list of sections, and each section is a list of
 * items giving title, action, accelerators, target and an optional check flag.
 */
#include "shell/MossGridMainMenu.h"

namespace mossgrid {

const std::vector<MossGridMenu>& mossGridMainMenu() {
    using enum MossGridMenuTarget;
    // A function-local static is built once, and its initialisation is thread-safe. The returned
    // reference and the string_views of its literals stay valid for the life of the program.
    static const std::vector<MossGridMenu> menus{
        {"MossGrid",
         {{{"À propos de MossGrid", "about", {}, application},
           {"Raccourcis clavier", "show-shortcuts", {"<Control>question"}, application}},
          {{"Rechercher les mises à jour…", "check-for-updates", {}, updates},
           {"Oublier tous les comptes mémorisés", "forget-saved-credentials", {}, mainBrowser}},
          {{"Quitter MossGrid", "quit", {"<Control>q"}, application}}}},
        {"Édition",
         {{{"Annuler", "undo", {"<Control>z"}, focusedWidget},
           {"Rétablir", "redo", {"<Shift><Control>z"}, focusedWidget}},
          {{"Couper", "cut", {"<Control>x"}, focusedWidget},
           {"Copier", "copy", {"<Control>c"}, focusedWidget},
           {"Coller", "paste", {"<Control>v"}, focusedWidget}},
          {{"Tout sélectionner", "select-all", {"<Control>a"}, focusedWidget}},
          {{"Rechercher dans la page…", "find", {"<Control>f"}, frontBrowser}}}},
        {"Navigation",
         {{{"Actualiser", "reload", {"<Control>r", "F5"}, mainBrowser},
           {"Actualiser sans le cache", "reload-from-server", {"<Shift><Control>r", "<Shift>F5"}, mainBrowser},
           {"Accueil MossGrid", "go-home", {"<Control>0"}, mainBrowser}},
          // Every browser window shares one zoom level. Ctrl+0 stays the way home, so the normal
          // size is the keypad's 0 or Shift+Ctrl+0 on keyboards where that types ")"; Ctrl+?
          // arrives as Ctrl+question whether or not Shift was needed for it.
          {{"Zoom avant", "zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}, application},
           {"Zoom arrière", "zoom-out", {"<Control>minus", "<Control>KP_Subtract"}, application},
           {"Taille normale", "zoom-reset", {"<Control>KP_0", "<Shift><Control>parenright"}, application}},
          {{"Barre d’actions", "show-action-bar", {"F9"}, application, true}}}},
        {"Diagnostic",
         {{{"Journal des erreurs…", "show-diagnostics", {"<Control><Alt>j"}, mainBrowser},
           {"Exporter le journal…", "export-diagnostics", {}, mainBrowser}},
          {{"Ouvrir le dossier des journaux", "open-diagnostics-folder", {}, mainBrowser}}}},
    };
    return menus;
}

// Copies the items section by section, so separators are lost. The order runs from the about item
// to the diagnostics folder, 22 items in all.
std::vector<MossGridMenuItem> mossGridMenuItems() {
    std::vector<MossGridMenuItem> items;
    for (const auto& menu : mossGridMainMenu())
        for (const auto& section : menu.sections)
            items.insert(items.end(), section.begin(), section.end());
    return items;
}

std::string mossGridAboutVersion(const MossGridBundle& bundle) {
    // The build number is added only when present: "1.1.3" with "418" gives "1.1.3 (418)", and
    // with no build it gives "1.1.3". versionLine writes "sans build" instead.
    std::string version = bundle.shortVersion().value_or("développement");
    if (const auto build = bundle.buildVersion()) version.append(" (").append(*build).append(")");
    return version;
}

} // namespace mossgrid
