#include "browser/MossGridBrowserZoom.h"

#include <cmath>

namespace mossgrid {
namespace {

// A touchpad scrolls in pixels: this much movement makes one zoom step.
constexpr double touchpadPixelsPerStep = 50.0;

} // namespace

MossGridBrowserZoom::MossGridBrowserZoom(WebKitWebView* webView) : webView_(webView) {
    // Taken before the page sees the wheel: with Ctrl held it zooms the page instead of
    // scrolling it, as in every browser.
    GtkEventController* wheel = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(GTK_WIDGET(webView_), wheel);
    // The connection ends with this zoom, so the handler never reaches a zoom that is gone.
    wheel_ = connectSignal(wheel, "scroll", [this](GtkEventControllerScroll* controller, double, double dy) {
        return scrolled(controller, dy);
    });
}

void MossGridBrowserZoom::setLevel(double level) {
    webkit_web_view_set_zoom_level(webView_, MossGridPageZoom::nearestStep(level));
}

double MossGridBrowserZoom::level() const { return webkit_web_view_get_zoom_level(webView_); }

void MossGridBrowserZoom::follow(MossGridZoomPreference& zoom) {
    setLevel(zoom.level());
    followed_ = zoom.observe([this](double level) { setLevel(level); });
}

gboolean MossGridBrowserZoom::scrolled(GtkEventControllerScroll* wheel, double dy) {
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(wheel));
    if (!(state & GDK_CONTROL_MASK)) {
        travelled_ = 0;
        return FALSE;
    }
    const bool pixels = gtk_event_controller_scroll_get_unit(wheel) == GDK_SCROLL_UNIT_SURFACE;
    travelled_ += pixels ? dy / touchpadPixelsPerStep : dy;
    while (std::abs(travelled_) >= 1.0) {
        // Up, away from the user, makes the page larger.
        const auto direction = travelled_ < 0 ? MossGridZoomDirection::in : MossGridZoomDirection::out;
        travelled_ += direction == MossGridZoomDirection::in ? 1.0 : -1.0;
        step(direction);
    }
    return TRUE;
}

void MossGridBrowserZoom::step(MossGridZoomDirection direction) {
    if (stepRequested_) {
        stepRequested_(direction);
        return;
    }
    setLevel(direction == MossGridZoomDirection::in ? MossGridPageZoom::zoomedIn(level())
                                                    : MossGridPageZoom::zoomedOut(level()));
}

} // namespace mossgrid
