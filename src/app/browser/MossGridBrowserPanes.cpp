#include "browser/MossGridBrowserController.h"
#include "browser/MossGridFindBar.h"
#include "touchbar/MossGridBrowserTouchBar.h"

#include "browser/MossGridPaneFocus.h"
#include "shell/MossGridShortcuts.h"

namespace mossgrid {
namespace {

bool holds(GtkWidget* pane, GtkWidget* focus) {
    return pane && focus && (focus == pane || gtk_widget_is_ancestor(focus, pane));
}

} // namespace

void MossGridBrowserController::moveBetweenPanesWithF6() {
    // Managed by the window, so that F6 works wherever the focus is in it (the toolbar and the
    // menu bar too), and caught before the page, which would otherwise receive the key first.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_MANAGED);
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    // Each key holds the controller weakly: the view may outlive it in a closing window.
    const auto moveTo = [weakSelf = weak_from_this()](MossGridPaneDirection direction) {
        return [weakSelf, direction] {
            auto self = weakSelf.lock();
            if (!self) return false;
            self->moveFocusToPane(direction);
            return true;
        };
    };
    addShortcuts(keys, MossGridPaneKeys::next, moveTo(MossGridPaneDirection::next));
    addShortcuts(keys, MossGridPaneKeys::previous, moveTo(MossGridPaneDirection::previous));
    gtk_widget_add_controller(view_.get(), keys);
}

void MossGridBrowserController::moveFocusToPane(MossGridPaneDirection direction) {
    GtkRoot* root = gtk_widget_get_root(view_.get());
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    GtkWidget* strip = touchBar_->isShown() ? touchBar_->strip() : nullptr;
    std::optional<MossGridPane> current;
    if (holds(findBar_->widget(), focus))
        current = MossGridPane::findBar;
    else if (holds(strip, focus))
        current = MossGridPane::controlStrip;
    else if (holds(webView_->widget(), focus))
        current = MossGridPane::page;
    const MossGridShownPanes shown{.findBar = findBar_->isOpen(), .controlStrip = strip != nullptr};
    switch (nextPane(current, shown, direction)) {
    case MossGridPane::findBar:
        findBar_->focusField();
        return;
    case MossGridPane::controlStrip:
        // Its first button; Tab and the arrows go on from there, Space and Return press them.
        gtk_widget_child_focus(strip, GTK_DIR_TAB_FORWARD);
        return;
    case MossGridPane::page:
        gtk_widget_grab_focus(webView_->widget());
        return;
    }
}

} // namespace mossgrid
