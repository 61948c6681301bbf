#include "shell/MossGridAccessibleDialogs.h"

#include "support/MossGridGtk.h"

#include <string>

namespace mossgrid {
namespace {

std::string withoutMnemonic(const char* label) {
    std::string plain;
    for (const char* character = label; *character; ++character) {
        if (*character == '_' && character[1] != '\0') ++character;
        plain += *character;
    }
    return plain;
}

// A button made with a mnemonic is labelled by its label twice over in this toolkit, and is read
// out as "OK OK": it gets its label alone as its name.
void nameButtons(GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget)) {
        if (const char* label = gtk_button_get_label(GTK_BUTTON(widget)); label && *label) {
            gtk_accessible_reset_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
            gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           withoutMnemonic(label).c_str(), -1);
        }
        return;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        nameButtons(child);
}

gboolean nameMessageDialog(GSignalInvocationHint*, guint count, const GValue* values, gpointer) noexcept {
    if (count < 1 || !G_VALUE_HOLDS_OBJECT(&values[0])) return TRUE;
    auto* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_MESSAGE_DIALOG(object)) return TRUE;
    char* text = nullptr;
    char* secondary = nullptr;
    g_object_get(object, "text", &text, "secondary-text", &secondary, nullptr);
    MossGridChars ownedText(text);
    MossGridChars ownedSecondary(secondary);
    const char* title = gtk_window_get_title(GTK_WINDOW(object));
    const char* name = title && *title ? title : text;
    if (name && *name) gtk_accessible_update_property(GTK_ACCESSIBLE(object), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
    if (secondary && *secondary)
        gtk_accessible_update_property(GTK_ACCESSIBLE(object), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, secondary, -1);
    nameButtons(GTK_WIDGET(object));
    return TRUE;
}

} // namespace

void nameDialogsForScreenReaders() {
    static const bool installed = [] {
        // Every dialog passes through its mapping, however it was made and shown. The signal
        // exists once the class does, which may be before any widget was made; kept for good.
        g_type_class_ref(GTK_TYPE_WIDGET);
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, nameMessageDialog, nullptr, nullptr);
        return true;
    }();
    (void)installed;
}

} // namespace mossgrid
