/*
 * Loads the bundled mossgrid.css resource, puts a named colour built from the mossGridBlue
 * constant in front of it, and installs the result as an application-priority provider on the
 * default display.
 */
#include "shell/MossGridStyle.h"

#include "browser/MossGridBrowserController.h"
#include "support/MossGridBundle.h"

#include <gtk/gtk.h>

namespace mossgrid {

void installMossGridStyle() {
    // The flag is set only once a display and the style sheet are found, so a call made before
    // either is available can still install the style later.
    static bool installed = false;
    GdkDisplay* display = gdk_display_get_default();
    if (installed || !display) return;
    const auto css = MossGridBundle::main().resourceText("mossgrid", "css");
    if (!css) return;
    installed = true;
    // The colour comes from its one constant, so the style sheet cannot drift from it.
    MossGridChars blue(gdk_rgba_to_string(&mossGridBlue));
    const std::string text = "@define-color mossGridBlue " + std::string(blue.get()) + ";\n" + *css;
    auto provider = MossGridObject<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), text.c_str(), static_cast<gssize>(text.size()));
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace mossgrid
