/*
 * Puts the find bar into the controller's view and drives the page zoom. installFindBar adds the
 * find bar to the view box. showFindBar and setZoomLevel first build the view with loadView if
 * there is none. Every level is snapped to the nearest zoom step before it reaches the engine.
 * followZoom applies a preference's level and keeps following its changes. zoomWithWheel turns
 * Ctrl plus vertical scrolling into zoom steps, either sent through pageZoomRequested when that is
 * set or applied here directly.
 */
#include "browser/MossGridBrowserController.h"
#include "browser/MossGridFindBar.h"

#include "browser/MossGridPageZoom.h"

#include <cmath>

namespace mossgrid {
namespace {

// A touchpad scrolls in pixels: this much movement makes one zoom step.
constexpr double touchpadPixelsPerStep = 50.0;

} // namespace

void MossGridBrowserController::installFindBar() {
    findBar_ = std::make_unique<MossGridFindBar>(webView->webKitWebView());
    // Between the load progress and the page, over the whole width of the window.
    gtk_box_insert_child_after(GTK_BOX(view_.get()), findBar_->widget(), progress.get());
}

void MossGridBrowserController::showFindBar() {
    if (!view_) loadView();
    findBar_->open();
}

void MossGridBrowserController::setZoomLevel(double level) {
    if (!view_) loadView();
    webkit_web_view_set_zoom_level(webView->webKitWebView(), MossGridPageZoom::nearestStep(level));
}

void MossGridBrowserController::followZoom(MossGridZoomPreference& zoom) {
    setZoomLevel(zoom.level());
    // The observer holds the controller weakly: once the controller is gone, later preference
    // changes do nothing.
    zoomFollowed_ = zoom.observe([weakSelf = weak_from_this()](double level) {
        if (auto self = weakSelf.lock()) self->setZoomLevel(level);
    });
}

double MossGridBrowserController::zoomLevel() const {
    // With no web view yet, the normal level is reported instead of asking the engine.
    return webView ? webkit_web_view_get_zoom_level(webView->webKitWebView()) : MossGridPageZoom::normalLevel;
}

void MossGridBrowserController::zoomWithWheel() {
    // Taken before the page sees the wheel: with Ctrl held it zooms the page instead of
    // scrolling it, as in every browser.
    GtkEventController* wheel = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(webView->widget(), wheel);
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    // The leftover movement lives outside the lambda so fractions carry across scroll events: a
    // touchpad giving -30 pixels twice adds -0.6, then -1.2, which makes one zoom-in step and
    // keeps -0.2.
    auto travelled = std::make_shared<double>(0.0);
    using Scroll = std::function<gboolean(GtkEventControllerScroll*, double, double)>;
    actions_.push_back(connectSignal(
        wheel, "scroll",
        Scroll([weakSelf, travelled](GtkEventControllerScroll* controller, double, double dy) -> gboolean {
            auto self = weakSelf.lock();
            const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
            // Without Ctrl held, or with the controller gone, the leftover is dropped and FALSE
            // lets the page scroll as usual.
            if (!self || !(state & GDK_CONTROL_MASK)) {
                *travelled = 0;
                return FALSE;
            }
            const bool pixels = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_SURFACE;
            *travelled += pixels ? dy / touchpadPixelsPerStep : dy;
            // One event can make several steps: a wheel dy of 3 zooms out three times.
            while (std::abs(*travelled) >= 1.0) {
                // Up, away from the user, makes the page larger.
                const auto direction = *travelled < 0 ? MossGridZoomDirection::in : MossGridZoomDirection::out;
                *travelled += direction == MossGridZoomDirection::in ? 1.0 : -1.0;
                if (self->pageZoomRequested) {
                    self->pageZoomRequested(direction);
                } else {
                    const double level = self->zoomLevel();
                    self->setZoomLevel(direction == MossGridZoomDirection::in ? MossGridPageZoom::zoomedIn(level)
                                                                              : MossGridPageZoom::zoomedOut(level));
                }
            }
            // TRUE consumes the event, so a Ctrl scroll never also scrolls the page.
            return TRUE;
        })));
}

} // namespace mossgrid
