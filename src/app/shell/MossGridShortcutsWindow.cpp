/*
 * Builds the shortcuts window by writing GtkBuilder XML from the shortcut groups table and loading
 * it. interfaceDescription walks each group and each shortcut, passing every title and value
 * through markup escaping. create parses that string, takes the window out by its id, and sets its
 * title, application and parent.
 */
#include "shell/MossGridShortcutsWindow.h"

#include "support/MossGridGtk.h"

#include "shell/MossGridShortcuts.h"

namespace mossgrid {
namespace {

constexpr const char* windowId = "shortcuts";
// Lines per column before the window starts another.
constexpr int linesPerColumn = 12;

// Titles and key names may hold characters such as & or < that would break the XML; -1 tells GLib
// the text is nul-terminated.
std::string escaped(const std::string& text) {
    MossGridChars escapedText(g_markup_escape_text(text.c_str(), -1));
    return escapedText.get();
}

std::string property(const char* name, const std::string& value) {
    return std::string("<property name=\"") + name + "\">" + escaped(value) + "</property>";
}

std::string shortcutObject(const MossGridShortcut& shortcut) {
    std::string object = "<child><object class=\"GtkShortcutsShortcut\">" + property("title", shortcut.title);
    // A shortcut with no keys is shown as a gesture, with its gesture text as subtitle. Otherwise
    // all its accelerators go into one space-separated accelerator property: for example,
    // "<Control>r" and "F5" become "<Control>r F5".
    if (shortcut.accelerators.empty()) {
        object += property("shortcut-type", "gesture") + property("subtitle", shortcut.gesture);
    } else {
        std::string keys;
        for (const auto& accelerator : shortcut.accelerators)
            keys += (keys.empty() ? "" : " ") + accelerator;
        object += property("accelerator", keys);
    }
    return object + "</object></child>";
}

} // namespace

std::string MossGridShortcutsWindow::interfaceDescription() {
    std::string description = std::string("<interface><object class=\"GtkShortcutsWindow\" id=\"") + windowId + "\">" +
                              property("modal", "true") + "<child><object class=\"GtkShortcutsSection\">" +
                              property("section-name", "raccourcis") +
                              property("max-height", std::to_string(linesPerColumn));
    for (const auto& group : mossGridShortcutGroups()) {
        description += "<child><object class=\"GtkShortcutsGroup\">" + property("title", group.title);
        for (const auto& shortcut : group.shortcuts)
            description += shortcutObject(shortcut);
        description += "</object></child>";
    }
    return description + "</object></child></object></interface>";
}

GtkWindow* MossGridShortcutsWindow::create(GtkApplication* application, GtkWindow* parent) {
    const std::string description = interfaceDescription();
    MossGridObject<GtkBuilder> builder =
        MossGridObject<GtkBuilder>::adopt(gtk_builder_new_from_string(description.c_str(), -1));
    GtkWindow* window = GTK_WINDOW(gtk_builder_get_object(builder.get(), windowId));
    gtk_window_set_title(window, title);
    gtk_window_set_application(window, application);
    if (parent) gtk_window_set_transient_for(window, parent);
    // With hide-on-close off, closing destroys the window instead of keeping it hidden for reuse.
    gtk_window_set_hide_on_close(window, FALSE);
    return window;
}

} // namespace mossgrid
