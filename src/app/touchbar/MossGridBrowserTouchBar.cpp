// The control strip for the browser controller: installing its channel, and drawing the strip
// (a GtkActionBar at the bottom of the view) from the window's strip state. The strip is
// rebuilt from the layout whenever the state changes, never patched.

#include "touchbar/MossGridBrowserTouchBar.h"

#include "browser/MossGridBrowserController.h"
#include "support/MossGridGtk.h"

#include "support/MossGridBundle.h"
#include "support/MossGridGLib.h"
#include "support/MossGridSettingsFile.h"

namespace mossgrid {
namespace {

constexpr const char* refreshSymbol = "view-refresh-symbolic";
constexpr const char* moreSymbol = "open-menu-symbolic";
constexpr const char* preferenceGroup = "strip";
constexpr const char* preferenceKey = "shown";
constexpr int stripSpacing = 6;
constexpr int contextLabelWidthInCharacters = 24;

void readPreference(MossGridSettingsFile& file) {
    const auto loaded = file.load();
    if (!loaded) g_debug("The control strip starts hidden: %s", loaded.error().description.c_str());
}

// Read once per run, when first asked; every browser window follows it.
MossGridSettingsFile& preference() {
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

void setAccessibleLabel(GtkWidget* widget, std::string_view label) {
    const std::string text(label);
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    gtk_widget_set_tooltip_text(widget, text.c_str());
}

GtkWidget* linkedRow(std::string_view label) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(row, "linked");
    gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL, std::string(label).c_str(), -1);
    return row;
}

} // namespace

MossGridBrowserTouchBar::MossGridBrowserTouchBar(std::weak_ptr<MossGridBrowserController> controller)
    : controller_(std::move(controller)) {}

void MossGridBrowserTouchBar::receiveTouchBarContext(const nlohmann::json& body) {
    auto controller = controller_.lock();
    if (!controller) return;
    auto state = MossGridTouchBarStates::shared().stateFor(controller);
    if (MossGridTouchBar::receiveTouchBarContext(*state, body)) controller->configureTouchBar();
}

namespace MossGridTouchBarPreference {

std::string filePath() { return settingsPath(MossGridSettingsFolder::configuration, "strip.ini").string(); }

bool shown() { return preference().boolean(preferenceGroup, preferenceKey).value_or(false); }

void setShown(bool shown) {
    // The windows that follow the choice hear of it from the file's observers.
    preference().setBoolean(preferenceGroup, preferenceKey, shown);
    const auto saved = preference().save();
    if (!saved)
        g_warning("Could not remember whether the control strip is shown: %s", saved.error().description.c_str());
}

MossGridSettingsSubscription observe(std::function<void(bool shown)> observer) {
    return preference().observe([observer = std::move(observer)](std::string_view group, std::string_view key) {
        if (group == preferenceGroup && key == preferenceKey) observer(shown());
    });
}

void reloadForTesting() { readPreference(preference()); }

} // namespace MossGridTouchBarPreference

void MossGridBrowserController::configureTouchBarBridge(MossGridWebViewConfiguration& configuration) {
    touchBar_ = std::make_shared<MossGridBrowserTouchBar>(weak_from_this());
    MossGridTouchBar::configure(configuration, touchBar_, MossGridBundle::main());
}

void MossGridBrowserController::installTouchBar() {
    touchBarHolder_ = MossGridObject<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_add_css_class(touchBarHolder_.get(), "mossgrid-strip");
    gtk_box_append(GTK_BOX(view_.get()), touchBarHolder_.get());
    touchBarPreferenceFollowed_ = MossGridTouchBarPreference::observe([weakSelf = weak_from_this()](bool shown) {
        if (auto self = weakSelf.lock()) self->showTouchBar(shown);
    });
    showTouchBar(MossGridTouchBarPreference::shown());
    configureTouchBar();
}

void MossGridBrowserController::showTouchBar(bool shown) {
    if (touchBarHolder_) gtk_widget_set_visible(touchBarHolder_.get(), shown);
}

bool MossGridBrowserController::isTouchBarShown() const {
    return touchBarHolder_ && gtk_widget_get_visible(touchBarHolder_.get());
}

void MossGridBrowserController::configureTouchBar() {
    if (!touchBarHolder_) return;
    const auto state = MossGridTouchBarStates::shared().stateFor(shared_from_this());
    const auto layout = MossGridTouchBar::layout(*state);
    GtkWidget* strip = gtk_action_bar_new();
    for (const auto item : layout.defaultItems) {
        if (item == MossGridTouchBarItem::smallSpace) continue;
        GtkWidget* widget = makeTouchBarItem(item, layout);
        if (!widget) continue;
        gtk_widget_set_name(widget, std::string(item).c_str());
        if (item == layout.principalItem)
            gtk_action_bar_set_center_widget(GTK_ACTION_BAR(strip), widget);
        else if (item == MossGridTouchBarItem::more)
            gtk_action_bar_pack_end(GTK_ACTION_BAR(strip), widget);
        else
            gtk_action_bar_pack_start(GTK_ACTION_BAR(strip), widget);
    }
    if (touchBarStrip_) gtk_box_remove(GTK_BOX(touchBarHolder_.get()), touchBarStrip_.get());
    touchBarStrip_ = MossGridObject<GtkWidget>::retain(strip);
    gtk_box_append(GTK_BOX(touchBarHolder_.get()), strip);
    if (touchBarRebuilt) touchBarRebuilt();
}

GtkWidget* MossGridBrowserController::makeTouchBarItem(std::string_view identifier,
                                                       const MossGridTouchBarLayout& layout) {
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    using Clicked = std::function<void(GtkButton*)>;
    if (identifier == MossGridTouchBarItem::refresh) {
        GtkWidget* button = gtk_button_new();
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, stripSpacing);
        gtk_box_append(GTK_BOX(content), gtk_image_new_from_icon_name(refreshSymbol));
        gtk_box_append(GTK_BOX(content), gtk_label_new(std::string(MossGridTouchBar::refreshTitle).c_str()));
        gtk_button_set_child(GTK_BUTTON(button), content);
        gtk_widget_add_css_class(button, "mossgrid-strip-accent");
        setAccessibleLabel(button, MossGridTouchBar::refreshLabel);
        connectSignalForInstanceLifetime(button, "clicked", Clicked([weakSelf](GtkButton*) {
                                             if (auto self = weakSelf.lock()) self->reloadPage();
                                         }));
        return button;
    }
    if (identifier == MossGridTouchBarItem::views && layout.views) {
        GtkWidget* row = linkedRow(MossGridTouchBar::viewsLabel);
        GtkToggleButton* group = nullptr;
        const int tag = layout.views->tag;
        for (std::size_t index = 0; index < layout.views->labels.size(); ++index) {
            GtkWidget* button = gtk_toggle_button_new_with_label(std::string(layout.views->labels[index]).c_str());
            // One of the four stays selected once tapped, none at first.
            if (group) gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(button), group);
            group = GTK_TOGGLE_BUTTON(button);
            setAccessibleLabel(button, layout.views->labels[index]);
            const int segment = int(index);
            connectSignalForInstanceLifetime(button, "clicked", Clicked([weakSelf, tag, segment](GtkButton*) {
                                                 if (auto self = weakSelf.lock())
                                                     self->changeViewFromTouchBar(tag, segment);
                                             }));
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
            connectSignalForInstanceLifetime(button, "clicked", Clicked([weakSelf, segment](GtkButton*) {
                                                 if (auto self = weakSelf.lock())
                                                     self->activateTouchBarContext(segment);
                                             }));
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
        using Toggled = std::function<void(GtkToggleButton*)>;
        connectSignalForInstanceLifetime(button, "toggled", Toggled([weakSelf](GtkToggleButton* toggle) {
                                             if (auto self = weakSelf.lock())
                                                 self->toggleTouchBarViews(gtk_toggle_button_get_active(toggle));
                                         }));
        return button;
    }
    return nullptr;
}

void MossGridBrowserController::activateTouchBarContext(int segment) {
    const auto state = MossGridTouchBarStates::shared().stateFor(shared_from_this());
    MossGridTouchBar::activateContext(*state, segment, *webView);
}

void MossGridBrowserController::toggleTouchBarViews(bool on) {
    MossGridTouchBarStates::shared().stateFor(shared_from_this())->showsMore = on;
    configureTouchBar();
}

void MossGridBrowserController::changeViewFromTouchBar(int tag, int segment) {
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    MossGridTouchBar::changeView(tag, segment, *webView, MossGridBundle::main(), [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->touchBarBell)
            self->touchBarBell();
        else
            gtk_widget_error_bell(self->view_.get());
    });
}

} // namespace mossgrid
