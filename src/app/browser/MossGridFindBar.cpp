#include "browser/MossGridFindBar.h"

#include "shell/MossGridShortcuts.h"

namespace mossgrid {
namespace {

constexpr const char* nextTitle = "Occurrence suivante";
constexpr const char* previousTitle = "Occurrence précédente";
constexpr const char* fieldTitle = "Rechercher dans la page";
constexpr const char* closeTitle = "Fermer la recherche";
constexpr int fieldWidthInCharacters = 30;
constexpr int barSpacing = 6;

GtkWidget* iconButton(const char* icon, const char* title) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_tooltip_text(button, title);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
    return button;
}

} // namespace

MossGridFindBar::MossGridFindBar(WebKitWebView* webView)
    : webView_(webView), finder_(webkit_web_view_get_find_controller(webView)),
      bar_(MossGridObject<GtkWidget>::sink(gtk_search_bar_new())),
      entry_(MossGridObject<GtkWidget>::sink(gtk_search_entry_new())),
      // A status, so that a screen reader reads the place among the matches as it changes.
      label_(MossGridObject<GtkWidget>::sink(
          GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_STATUS, nullptr)))) {
    gtk_editable_set_width_chars(GTK_EDITABLE(entry_.get()), fieldWidthInCharacters);
    g_object_set(entry_.get(), "placeholder-text", fieldTitle, nullptr);
    gtk_accessible_update_property(GTK_ACCESSIBLE(entry_.get()), GTK_ACCESSIBLE_PROPERTY_LABEL, fieldTitle, -1);
    gtk_widget_add_css_class(label_.get(), "dim-label");
    gtk_widget_set_visible(label_.get(), FALSE);
    gtk_widget_add_css_class(bar_.get(), "mossgrid-find-bar");

    GtkWidget* previous = iconButton("go-up-symbolic", previousTitle);
    GtkWidget* next = iconButton("go-down-symbolic", nextTitle);
    // The search bar's own close button is an image without a name; this one says what it does.
    GtkWidget* closeButton = iconButton("window-close-symbolic", closeTitle);
    gtk_button_set_has_frame(GTK_BUTTON(closeButton), FALSE);
    gtk_widget_set_hexpand(closeButton, TRUE);
    gtk_widget_set_halign(closeButton, GTK_ALIGN_END);
    GtkWidget* steps = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(steps, "linked");
    gtk_box_append(GTK_BOX(steps), previous);
    gtk_box_append(GTK_BOX(steps), next);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, barSpacing);
    gtk_box_append(GTK_BOX(row), entry_.get());
    gtk_box_append(GTK_BOX(row), steps);
    gtk_box_append(GTK_BOX(row), label_.get());
    gtk_box_append(GTK_BOX(row), closeButton);
    gtk_search_bar_set_child(GTK_SEARCH_BAR(bar_.get()), row);
    // The bar empties the field when it closes.
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_.get()), GTK_EDITABLE(entry_.get()));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_.get()), FALSE);
    // Closed, the bar is hidden: a search bar out of search mode keeps its place in the layout,
    // a band of the window's colour over the page, and its field and buttons stay in the
    // accessibility tree.
    gtk_widget_set_visible(bar_.get(), FALSE);
    // The bar appears and goes at once: a sliding bar would move the page under the reader's
    // eyes twice per search, and keys typed while it slid in would be lost.
    if (GtkWidget* revealer = gtk_widget_get_first_child(bar_.get()); GTK_IS_REVEALER(revealer))
        gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);

    connections_.push_back(connectSignal(previous, "clicked", [this](GtkButton*) { findPrevious(); }));
    connections_.push_back(connectSignal(next, "clicked", [this](GtkButton*) { findNext(); }));
    connections_.push_back(connectSignal(closeButton, "clicked", [this](GtkButton*) { close(); }));
    connections_.push_back(connectSignal(entry_.get(), "search-changed", [this](GtkSearchEntry*) { textChanged(); }));
    connections_.push_back(connectSignal(bar_.get(), "notify::search-mode-enabled", [this](GObject*, GParamSpec*) {
        if (!isOpen()) closed();
    }));
    connections_.push_back(connectSignal(finder_, "found-text", [this](WebKitFindController*, guint) {
        matches_.found();
        showMatches();
    }));
    connections_.push_back(connectSignal(finder_, "counted-matches", [this](WebKitFindController*, guint count) {
        matches_.counted(count);
        showMatches();
    }));
    connections_.push_back(connectSignal(finder_, "failed-to-find-text", [this](WebKitFindController*) {
        matches_.notFound();
        showMatches();
    }));
    installKeys();
}

// Signal connections are members, released before the widgets they observe. The widgets may
// outlive the bar inside a window that is still closing, so the keys that call it go first.
MossGridFindBar::~MossGridFindBar() {
    if (keys_) gtk_widget_remove_controller(entry_.get(), keys_);
}

void MossGridFindBar::installKeys() {
    // Caught before the field's own bindings, so that Return steps instead of only activating.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    addShortcuts(keys, MossGridFindBarKeys::next, [this] {
        findNext();
        return true;
    });
    addShortcuts(keys, MossGridFindBarKeys::previous, [this] {
        findPrevious();
        return true;
    });
    addShortcuts(keys, MossGridFindBarKeys::close, [this] {
        close();
        return true;
    });
    gtk_widget_add_controller(entry_.get(), keys);
    keys_ = keys;
}

void MossGridFindBar::open() {
    const bool wasOpen = isOpen();
    gtk_widget_set_visible(bar_.get(), TRUE);
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), TRUE);
    gtk_widget_grab_focus(entry_.get());
    gtk_editable_select_region(GTK_EDITABLE(entry_.get()), 0, -1);
    // Reopened with a text still in the field: its matches are highlighted again.
    if (!wasOpen) textChanged();
}

void MossGridFindBar::focusField() {
    if (isOpen()) gtk_widget_grab_focus(entry_.get());
}

void MossGridFindBar::close() { gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), FALSE); }

bool MossGridFindBar::isOpen() const { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_.get())); }

void MossGridFindBar::textChanged() {
    const char* text = gtk_editable_get_text(GTK_EDITABLE(entry_.get()));
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder_);
        matches_.clear();
        showMatches();
        return;
    }
    matches_.requested(MossGridFindMatches::Request::search);
    webkit_find_controller_search(finder_, text, findOptions, MossGridFindMatches::maximumCounted);
    matches_.countRequested();
    webkit_find_controller_count_matches(finder_, text, findOptions, MossGridFindMatches::maximumCounted);
}

void MossGridFindBar::findNext() { request(MossGridFindMatches::Request::next); }

void MossGridFindBar::findPrevious() { request(MossGridFindMatches::Request::previous); }

void MossGridFindBar::request(MossGridFindMatches::Request request) {
    const char* text = gtk_editable_get_text(GTK_EDITABLE(entry_.get()));
    if (!isOpen() || !text || !*text) return;
    matches_.requested(request);
    if (request == MossGridFindMatches::Request::next)
        webkit_find_controller_search_next(finder_);
    else
        webkit_find_controller_search_previous(finder_);
    // The page may have changed since the last count.
    matches_.countRequested();
    webkit_find_controller_count_matches(finder_, text, findOptions, MossGridFindMatches::maximumCounted);
}

void MossGridFindBar::showMatches() {
    const std::string text = matches_.label();
    gtk_label_set_text(GTK_LABEL(label_.get()), text.c_str());
    // An empty status would be announced by its type alone.
    gtk_widget_set_visible(label_.get(), !text.empty());
}

std::string MossGridFindBar::matchesText() const { return gtk_label_get_text(GTK_LABEL(label_.get())); }

void MossGridFindBar::closed() {
    gtk_widget_set_visible(bar_.get(), FALSE);
    webkit_find_controller_search_finish(finder_);
    matches_.clear();
    showMatches();
    // The keys go back to the page the user was reading.
    if (gtk_widget_get_mapped(GTK_WIDGET(webView_))) gtk_widget_grab_focus(GTK_WIDGET(webView_));
}

} // namespace mossgrid
