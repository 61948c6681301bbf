// The strip is rebuilt from the layout whenever the state changes, never patched.

#include "touchbar/MossGridBrowserTouchBar.h"

#include "support/MossGridGtk.h"

#include "support/MossGridBundle.h"
#include "support/MossGridGLib.h"
#include "support/MossGridSettingsFile.h"

namespace mossgrid {
namespace {

constexpr const char* refreshSymbol = "view-refresh-symbolic";
constexpr const char* moreSymbol = "open-menu-symbolic";
// Group and key of the shown flag in strip.ini.
constexpr const char* preferenceGroup = "strip";
constexpr const char* preferenceKey = "shown";
constexpr int stripSpacing = 6;
constexpr int contextLabelWidthInCharacters = 24;

// A failed load is only logged at debug level; with no value read, shown() answers false, so the
// strip starts hidden.
void readPreference(MossGridSettingsFile& file) {
    const auto loaded = file.load();
    if (!loaded) g_debug("The control strip starts hidden: %s", loaded.error().description.c_str());
}

// Read once per run, when first asked; every browser window follows it.
MossGridSettingsFile& preference() {
    // A function-local static: the file is built and read on the first call of any preference
    // function, and every caller in the process shares this one object afterwards.
    static MossGridSettingsFile file = [] {
        // Releases up to 1.1.3 kept the choice in "window.ini", a letter away from the window
        // frames' "windows.ini".
        MossGridSettingsFile made(MossGridTouchBarPreference::filePath(),
                                  settingsPath(MossGridSettingsFolder::configuration, "window.ini"));
        readPreference(made);
        return made;
    }();
    return file;
}

// One string feeds both the accessible label and the tooltip, so what a screen reader says and
// what hovering shows always match.
void setAccessibleLabel(GtkWidget* widget, std::string_view label) {
    const std::string text(label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    gtk_widget_set_tooltip_text(widget, text.c_str());
}

// The "linked" style class draws the row's buttons as one joined group; the label names the group
// as a whole for assistive technology.
GtkWidget* linkedRow(std::string_view label) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(row, "linked");
    gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL, std::string(label).c_str(), -1);
    return row;
}

} // namespace

MossGridBrowserTouchBar::MossGridBrowserTouchBar(std::function<void()> reload) : reload_(std::move(reload)) {}

// Hands over a weak pointer, so the channel does not keep the strip alive; weak_from_this is empty
// unless a shared_ptr already owns the strip.
void MossGridBrowserTouchBar::configureChannel(MossGridWebViewConfiguration& configuration) {
    MossGridTouchBar::configure(configuration, weak_from_this(), MossGridBundle::main());
}

void MossGridBrowserTouchBar::install(GtkBox* pageArea, std::weak_ptr<MossGridWebView> webView) {
    webView_ = std::move(webView);
    // holder_ stays in the page area for the strip's whole life, and rebuild only swaps its child;
    // sink takes the box's floating reference, so holder_ owns it.
    holder_ = MossGridObject<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_add_css_class(holder_.get(), "mossgrid-strip");
    gtk_box_append(pageArea, holder_.get());
    // The observer holds a weak pointer and ends with preferenceFollowed_, so it never outlives
    // the strip.
    preferenceFollowed_ = MossGridTouchBarPreference::observe([weakSelf = weak_from_this()](bool shown) {
        if (auto self = weakSelf.lock()) self->show(shown);
    });
    // Visibility is set before the first build. The strip is built whether shown or not, so its
    // state is ready when it is shown later.
    show(MossGridTouchBarPreference::shown());
    rebuild();
}

void MossGridBrowserTouchBar::receiveTouchBarContext(const nlohmann::json& body) {
    // Rebuilds only when the shared helper reports that the body was taken into the state.
    if (MossGridTouchBar::receiveTouchBarContext(*state(), body)) rebuild();
}

void MossGridBrowserTouchBar::show(bool shown) {
    // Before install there is no holder, and this does nothing.
    if (holder_) gtk_widget_set_visible(holder_.get(), shown);
}

bool MossGridBrowserTouchBar::isShown() const { return holder_ && gtk_widget_get_visible(holder_.get()); }

// The window's state lives as long as its strip.
std::shared_ptr<MossGridTouchBarState> MossGridBrowserTouchBar::state() {
    return MossGridTouchBarStates::shared().stateFor(shared_from_this());
}

// Each rebuild makes a new action bar from the layout. The principal item goes in the centre, the
// more button at the end, and the rest from the start in layout order. Small spaces are left out,
// as are items makeItem returns null for, such as views without a views list.
void MossGridBrowserTouchBar::rebuild() {
    if (!holder_) return;
    const auto layout = MossGridTouchBar::layout(*state());
    GtkWidget* strip = gtk_action_bar_new();
    for (const auto item : layout.defaultItems) {
        if (item == MossGridTouchBarItem::smallSpace) continue;
        GtkWidget* widget = makeItem(item, layout);
        if (!widget) continue;
        // Each widget is named after its item identifier, so it can be found by name.
        gtk_widget_set_name(widget, std::string(item).c_str());
        if (item == layout.principalItem)
            gtk_action_bar_set_center_widget(GTK_ACTION_BAR(strip), widget);
        else if (item == MossGridTouchBarItem::more)
            gtk_action_bar_pack_end(GTK_ACTION_BAR(strip), widget);
        else
            gtk_action_bar_pack_start(GTK_ACTION_BAR(strip), widget);
    }
    // The old bar is removed only once the new one is complete.
    if (strip_) gtk_box_remove(GTK_BOX(holder_.get()), strip_.get());
    // retain gives strip_ a reference of its own, beside the holder's, so the bar can be found and
    // removed at the next rebuild.
    strip_ = MossGridObject<GtkWidget>::retain(strip);
    gtk_box_append(GTK_BOX(holder_.get()), strip);
    if (rebuilt_) rebuilt_();
}

GtkWidget* MossGridBrowserTouchBar::makeItem(std::string_view identifier, const MossGridTouchBarLayout& layout) {
    // Every click handler below captures this weak pointer, so a tap after the strip is gone does
    // nothing.
    std::weak_ptr<MossGridBrowserTouchBar> weakSelf = weak_from_this();
    if (identifier == MossGridTouchBarItem::refresh) {
        GtkWidget* button = gtk_button_new();
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, stripSpacing);
        gtk_box_append(GTK_BOX(content), gtk_image_new_from_icon_name(refreshSymbol));
        gtk_box_append(GTK_BOX(content), gtk_label_new(std::string(MossGridTouchBar::refreshTitle).c_str()));
        gtk_button_set_child(GTK_BUTTON(button), content);
        gtk_widget_add_css_class(button, "mossgrid-strip-accent");
        setAccessibleLabel(button, MossGridTouchBar::refreshLabel);
        connectSignalForInstanceLifetime(button, "clicked", [weakSelf](GtkButton*) {
            if (auto self = weakSelf.lock(); self && self->reload_) self->reload_();
        });
        return button;
    }
    if (identifier == MossGridTouchBarItem::views && layout.views) {
        GtkWidget* row = linkedRow(MossGridTouchBar::viewsLabel);
        GtkToggleButton* group = nullptr;
        const int tag = layout.views->tag;
        // Each toggle joins the group of the one before it, which chains them all into one group.
        // Each button captures its own index as the segment, along with the list's tag; a
        // four-label list gives segments 0 to 3, all with the same tag.
        for (std::size_t index = 0; index < layout.views->labels.size(); ++index) {
            GtkWidget* button = gtk_toggle_button_new_with_label(std::string(layout.views->labels[index]).c_str());
            // One of the four stays selected once tapped, none at first.
            if (group) gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(button), group);
            group = GTK_TOGGLE_BUTTON(button);
            setAccessibleLabel(button, layout.views->labels[index]);
            const int segment = int(index);
            connectSignalForInstanceLifetime(button, "clicked", [weakSelf, tag, segment](GtkButton*) {
                if (auto self = weakSelf.lock()) self->changeView(tag, segment);
            });
            gtk_box_append(GTK_BOX(row), button);
        }
        return row;
    }
    if (identifier == MossGridTouchBarItem::context) {
        GtkWidget* row = linkedRow(MossGridTouchBar::contextLabel);
        for (std::size_t index = 0; index < layout.contextLabels.size(); ++index) {
            GtkWidget* button = gtk_button_new_with_label(layout.contextLabels[index].c_str());
            // The page's own script cuts its labels; one that posts long ones itself must not
            // widen the window.
            GtkLabel* text = GTK_LABEL(gtk_button_get_child(GTK_BUTTON(button)));
            gtk_label_set_ellipsize(text, PANGO_ELLIPSIZE_END);
            gtk_label_set_max_width_chars(text, contextLabelWidthInCharacters);
            setAccessibleLabel(button, layout.contextLabels[index]);
            const int segment = int(index);
            connectSignalForInstanceLifetime(button, "clicked", [weakSelf, segment](GtkButton*) {
                if (auto self = weakSelf.lock()) self->activateContext(segment);
            });
            gtk_box_append(GTK_BOX(row), button);
        }
        return row;
    }
    if (identifier == MossGridTouchBarItem::more) {
        GtkWidget* button = gtk_toggle_button_new();
        gtk_button_set_icon_name(GTK_BUTTON(button), moreSymbol);
        // Blue only when on, so that its state shows.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), layout.moreIsOn);
        setAccessibleLabel(button, MossGridTouchBar::moreLabel);
        connectSignalForInstanceLifetime(button, "toggled", [weakSelf](GtkToggleButton* toggle) {
            // A toggle rebuilds the whole strip, replacing this very button with a new one in the
            // new state.
            if (auto self = weakSelf.lock()) self->toggleViews(gtk_toggle_button_get_active(toggle));
        });
        return button;
    }
    // Unknown identifiers, and views with no list, draw nothing.
    return nullptr;
}

void MossGridBrowserTouchBar::activateContext(int segment) {
    // Does nothing once the web view is gone.
    if (auto webView = webView_.lock()) MossGridTouchBar::activateContext(*state(), segment, *webView);
}

void MossGridBrowserTouchBar::toggleViews(bool on) {
    // The flag lives in the shared window state, so the rebuilt strip and every later rebuild keep
    // it.
    state()->showsMore = on;
    rebuild();
}

void MossGridBrowserTouchBar::changeView(int tag, int segment) {
    // Without a live web view, the tap is dropped and no bell rings.
    auto webView = webView_.lock();
    if (!webView) return;
    std::weak_ptr<MossGridBrowserTouchBar> weakSelf = weak_from_this();
    // The bell callback captures a weak pointer, so it rings only while the strip exists.
    MossGridTouchBar::changeView(tag, segment, *webView, MossGridBundle::main(), [weakSelf] {
        if (auto self = weakSelf.lock()) self->ringBell();
    });
}

void MossGridBrowserTouchBar::ringBell() {
    // A bell set through setBell takes the place of the desktop bell.
    if (bell_)
        bell_();
    else
        gtk_widget_error_bell(holder_.get());
}

namespace MossGridTouchBarPreference {

std::string filePath() { return settingsPath(MossGridSettingsFolder::configuration, "strip.ini").string(); }

// A missing or unreadable value counts as hidden.
bool shown() { return preference().boolean(preferenceGroup, preferenceKey).value_or(false); }

void setShown(bool shown) {
    // The windows that follow the choice hear of it from the file's observers.
    preference().setBoolean(preferenceGroup, preferenceKey, shown);
    // The value changes in memory before the save, so a failed save keeps the choice for this run
    // and loses it only for the next.
    const auto saved = preference().save();
    if (!saved)
        g_warning("Could not remember whether the control strip is shown: %s", saved.error().description.c_str());
}

MossGridSettingsSubscription observe(std::function<void(bool shown)> observer) {
    return preference().observe([observer = std::move(observer)](std::string_view group, std::string_view key) {
        // Notices for other groups or keys are dropped; the observer gets the value read anew, not
        // the notice itself.
        if (group == preferenceGroup && key == preferenceKey) observer(shown());
    });
}

// Reads into the same static object, so subscriptions taken through observe stay attached.
void reloadForTesting() { readPreference(preference()); }

} // namespace MossGridTouchBarPreference

} // namespace mossgrid
