/*
 * Builds the application's menu bar from the shared menu description and registers one "app."
 * action per item, together with that item's accelerators. Each activation goes either to the
 * caller's handler for that name or, for editing items, to the widget being edited. watchWindow
 * stores the last widget that had the focus outside the menus as a weak reference on the window.
 * edit then sends a WebKit editing command to a web view, or activates the matching GTK text
 * action on any other widget. A capture-phase key controller hands editing shortcuts to a focused
 * page or text widget before the application's accelerators can take them.
 */
#include "shell/MossGridMenuBar.h"

#include "shell/MossGridApp.h"

#include "browser/MossGridNavigationPolicy.h"
#include "shell/MossGridMainMenu.h"
#include "support/MossGridBundle.h"

#include <webkit/webkit.h>

namespace mossgrid {
namespace {

// The window object-data key that holds the weak reference to the editing target; storing a new
// one frees the previous one through freeWeakRef.
constexpr const char* editingTargetKey = "mossgrid-editing-target";

struct EditingCommand {
    std::string_view action;
    const char* webViewCommand;
    // The action that GTK's text widgets install for the same edit.
    const char* textWidgetAction;
};

// activate routes every action named here to edit, so a handler registered under one of these
// names is never called.
constexpr EditingCommand editingCommands[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO, "text.undo"},
    {"redo", WEBKIT_EDITING_COMMAND_REDO, "text.redo"},
    {"cut", WEBKIT_EDITING_COMMAND_CUT, "clipboard.cut"},
    {"copy", WEBKIT_EDITING_COMMAND_COPY, "clipboard.copy"},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE, "clipboard.paste"},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL, "selection.select-all"},
};

// A linear search over the table; nullptr means the action is not an editing one.
const EditingCommand* editingCommand(std::string_view action) {
    for (const auto& command : editingCommands)
        if (command.action == action) return &command;
    return nullptr;
}

// Widgets that take editing keys themselves: the page, and GTK's text fields and text views.
bool editsByItself(GtkWidget* widget) {
    return widget && (WEBKIT_IS_WEB_VIEW(widget) || GTK_IS_TEXT(widget) || GTK_IS_TEXT_VIEW(widget));
}

struct Accelerator {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};

// The accelerators are parsed once, on the first call, from every menu item that targets the
// focused widget.
const std::vector<Accelerator>& editingAccelerators() {
    static const std::vector<Accelerator> accelerators = [] {
        std::vector<Accelerator> parsed;
        for (const auto& item : mossGridMenuItems()) {
            if (item.target != MossGridMenuTarget::focusedWidget) continue;
            for (const auto accelerator : item.accelerators) {
                Accelerator one;
                gtk_accelerator_parse(std::string(accelerator).c_str(), &one.key, &one.modifiers);
                parsed.push_back(one);
            }
        }
        return parsed;
    }();
    return accelerators;
}

// Only these five modifier masks are compared, so lock or pointer-button bits in the state do not
// stop a match. The keyval is lowered so that a shifted letter, which GDK reports as its capital,
// can match an accelerator parsed to the lowercase key when the modifier sets are equal.
bool isEditingKey(guint key, GdkModifierType state) {
    const auto modifiers =
        GdkModifierType(state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK));
    const guint lower = gdk_keyval_to_lower(key);
    for (const auto& accelerator : editingAccelerators())
        if (accelerator.key == lower && accelerator.modifiers == modifiers) return true;
    return false;
}

// Destroy notifier for the object data: it clears and frees the weak reference when the window
// drops or replaces it.
void freeWeakRef(gpointer data) noexcept {
    auto* reference = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(reference);
    delete reference;
}

// The widget that last had the focus in the window outside its menus. Opening a menu moves
// the focus into it; the editing items act on what the user was working in before.
void rememberEditingTarget(GtkWindow* window) {
    // Focus inside a popover or the menu bar is ignored, so opening a menu leaves the earlier
    // target in place.
    GtkWidget* focus = gtk_window_get_focus(window);
    if (!focus || gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER) ||
        gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER_MENU_BAR))
        return;
    // Because the reference is weak, the window keeps no reference on the widget, and a destroyed
    // widget reads back as null.
    auto* reference = new GWeakRef;
    g_weak_ref_init(reference, focus);
    g_object_set_data_full(G_OBJECT(window), editingTargetKey, reference, freeWeakRef);
}

MossGridObject<GtkWidget> editingTarget(GtkWindow* window) {
    if (auto* reference = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(window), editingTargetKey))) {
        // g_weak_ref_get returns a new strong reference or null, and the wrapper takes that
        // reference over.
        auto target = MossGridObject<GtkWidget>::adopt(static_cast<GtkWidget*>(g_weak_ref_get(reference)));
        // The stored widget is used only while it still exists and still sits in this window;
        // otherwise the current focus is used, which may be null.
        if (target && gtk_widget_get_root(target.get()) == GTK_ROOT(window)) return target;
    }
    return MossGridObject<GtkWidget>::retain(gtk_window_get_focus(window));
}

// Builds three levels of GMenu: one submenu per menu, one unlabelled section per group of items,
// and each item pointing at "app." plus its action name, the same names the constructor registers.
MossGridObject<GMenu> buildModel() {
    auto bar = MossGridObject<GMenu>::adopt(g_menu_new());
    for (const auto& menu : mossGridMainMenu()) {
        auto submenu = MossGridObject<GMenu>::adopt(g_menu_new());
        for (const auto& items : menu.sections) {
            auto section = MossGridObject<GMenu>::adopt(g_menu_new());
            for (const auto& item : items) {
                const std::string action = "app." + std::string(item.action);
                g_menu_append(section.get(), std::string(item.title).c_str(), action.c_str());
            }
            g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
        }
        g_menu_append_submenu(bar.get(), std::string(menu.title).c_str(), G_MENU_MODEL(submenu.get()));
    }
    return bar;
}

} // namespace

MossGridMenuBar::MossGridMenuBar(GtkApplication* application, Handlers handlers)
    : application_(application), handlers_(std::move(handlers)), model_(buildModel()) {
    // actions_ gets exactly one entry per item, in mossGridMenuItems order, and
    // setMainBrowserAvailable relies on that by indexing both lists with the same position.
    for (const auto& item : mossGridMenuItems()) {
        addAction(item.action, item.checkable);
        // The owned strings keep the c_str pointers alive during the call, and the array ends in
        // nullptr as gtk_application_set_accels_for_action requires.
        std::vector<std::string> owned(item.accelerators.begin(), item.accelerators.end());
        std::vector<const char*> accelerators;
        for (const auto& accelerator : owned)
            accelerators.push_back(accelerator.c_str());
        accelerators.push_back(nullptr);
        const std::string detailed = "app." + std::string(item.action);
        gtk_application_set_accels_for_action(application_, detailed.c_str(), accelerators.data());
    }
    // Items that target the main browser and the updates item start disabled until the application
    // reports otherwise.
    setMainBrowserAvailable(false);
    gtk_application_set_menubar(application_, model());
}

MossGridMenuBar::~MossGridMenuBar() {
    // The signal connections are dropped before the actions leave the application's action map,
    // because their closures capture this.
    connections_.clear();
    for (const auto& action : actions_)
        g_action_map_remove_action(G_ACTION_MAP(application_), g_action_get_name(G_ACTION(action.get())));
}

void MossGridMenuBar::addAction(std::string_view name, bool checkable) {
    // A Boolean state makes the menu draw the item with a check mark; the handler sets it.
    auto action = MossGridObject<GSimpleAction>::adopt(
        checkable ? g_simple_action_new_stateful(std::string(name).c_str(), nullptr, g_variant_new_boolean(FALSE))
                  : g_simple_action_new(std::string(name).c_str(), nullptr));
    // The closure copies the name, since the view passed in need not outlive this call.
    const std::string key(name);
    connections_.push_back(
        connectSignal(action.get(), "activate", [this, key](GSimpleAction*, GVariant*) { activate(key); }));
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action.get()));
    actions_.push_back(std::move(action));
}

void MossGridMenuBar::activate(std::string_view name) {
    if (editingCommand(name)) {
        edit(name);
        return;
    }
    // A name with no handler, or with an empty one, does nothing.
    if (const auto handler = handlers_.find(name); handler != handlers_.end() && handler->second) handler->second();
}

void MossGridMenuBar::setMainBrowserAvailable(bool available) {
    mainBrowserAvailable_ = available;
    const auto items = mossGridMenuItems();
    // Main-browser items follow available, the updates item follows updateCheckEnabled_, and every
    // other item stays enabled. For example, setUpdateCheckEnabled(true) while there is no main
    // browser leaves the main-browser items off and turns the updates item on.
    for (std::size_t index = 0; index < items.size(); ++index) {
        const auto target = items[index].target;
        bool enabled = true;
        if (target == MossGridMenuTarget::mainBrowser) enabled = available;
        if (target == MossGridMenuTarget::updates) enabled = updateCheckEnabled_;
        g_simple_action_set_enabled(actions_[index].get(), enabled);
    }
}

void MossGridMenuBar::setUpdateCheckEnabled(bool enabled) {
    updateCheckEnabled_ = enabled;
    // Reapplies the remembered availability, so only the updates item changes.
    setMainBrowserAvailable(mainBrowserAvailable_);
}

void MossGridMenuBar::setChecked(std::string_view name, bool checked) {
    for (const auto& action : actions_)
        if (name == g_action_get_name(G_ACTION(action.get())) && g_action_get_state_type(G_ACTION(action.get())))
            g_simple_action_set_state(action.get(), g_variant_new_boolean(checked));
}

void MossGridMenuBar::watchWindow(GtkWindow* window) {
    // The windows that show the service carry the menu bar under their toolbar.
    if (GTK_IS_APPLICATION_WINDOW(window))
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
    // Every focus change records the target; focus that moves into a menu is filtered out by
    // rememberEditingTarget.
    connections_.push_back(connectSignal(window, "notify::focus-widget", [](GObject* object, GParamSpec*) {
        rememberEditingTarget(GTK_WINDOW(object));
    }));
    // The application's shortcuts run before the focused widget sees a key. Editing keys are
    // handed to the page or text field first, so that the page gets them as it would anywhere.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
    connections_.push_back(
        connectSignal(keys, "key-pressed",
                      [window](GtkEventControllerKey* controller, guint key, guint, GdkModifierType state) -> gboolean {
                          GtkWidget* focus = gtk_window_get_focus(window);
                          // When the key is not an editing shortcut, or the focus cannot edit by
                          // itself, FALSE lets the key go on to the application's accelerators;
                          // otherwise the forward's result decides whether the key is consumed.
                          if (!isEditingKey(key, state) || !editsByItself(focus)) return FALSE;
                          return gtk_event_controller_key_forward(controller, focus);
                      }));
}

void MossGridMenuBar::edit(std::string_view name) {
    const EditingCommand* command = editingCommand(name);
    GtkWindow* window = gtk_application_get_active_window(application_);
    // Nothing happens without an active window or a target, so a menu click with nothing focused
    // is harmless.
    if (!command || !window) return;
    const auto target = editingTarget(window);
    if (!target) return;
    // Web views get the WebKit command; every other widget gets the GTK action named for the same
    // edit.
    if (WEBKIT_IS_WEB_VIEW(target.get())) {
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(target.get()), command->webViewCommand);
        return;
    }
    // Widgets without the action simply do nothing.
    gtk_widget_activate_action(target.get(), command->textWidgetAction, nullptr);
}

void MossGridMenuBar::showAbout(GtkWindow* parent) {
    GtkWidget* about = gtk_about_dialog_new();
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(about);
    gtk_about_dialog_set_program_name(dialog, "MossGrid");
    // The version comes from the main bundle, and the service's home address serves as both the
    // link and its label.
    gtk_about_dialog_set_version(dialog, mossGridAboutVersion(MossGridBundle::main()).c_str());
    gtk_about_dialog_set_logo_icon_name(dialog, MossGridApp::applicationId);
    const std::string home = MossGridNavigationPolicy::homeURL().absoluteString();
    gtk_about_dialog_set_website(dialog, home.c_str());
    gtk_about_dialog_set_website_label(dialog, home.c_str());
    gtk_window_set_title(GTK_WINDOW(about), "À propos de MossGrid");
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(about), parent);
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    // With hide-on-close off, closing destroys the dialog, so each call builds a new one.
    gtk_window_set_hide_on_close(GTK_WINDOW(about), FALSE);
    gtk_window_present(GTK_WINDOW(about));
}

} // namespace mossgrid
