#pragma once

#include "browser/MossGridPageZoom.h"
#include "support/MossGridGtk.h"
#include "support/MossGridSettingsFile.h"

#include <webkit/webkit.h>

#include <functional>

namespace mossgrid {

enum class MossGridZoomDirection { in, out };

// The zoom of one web view's page: set to a step, following the remembered level, and changed
// by Ctrl and the wheel over the page.
class MossGridBrowserZoom {
public:
    explicit MossGridBrowserZoom(WebKitWebView* webView);
    MossGridBrowserZoom(const MossGridBrowserZoom&) = delete;
    MossGridBrowserZoom& operator=(const MossGridBrowserZoom&) = delete;

    // Takes the step nearest to the level.
    void setLevel(double level);
    double level() const;
    // Takes the remembered level now and each new one while this zoom lives.
    void follow(MossGridZoomPreference& zoom);
    // Ctrl and the wheel over the page ask for the next zoom step. Unset, the page zooms alone;
    // the application sets it so that every window follows.
    void onStepRequested(std::function<void(MossGridZoomDirection)> requested) {
        stepRequested_ = std::move(requested);
    }

private:
    gboolean scrolled(GtkEventControllerScroll* wheel, double dy);
    void step(MossGridZoomDirection direction);

    WebKitWebView* webView_;
    std::function<void(MossGridZoomDirection)> stepRequested_;
    // Wheel movement not yet turned into a step.
    double travelled_ = 0.0;
    MossGridSignalConnection wheel_;
    MossGridSettingsSubscription followed_;
};

} // namespace mossgrid
