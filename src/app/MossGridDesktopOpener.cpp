#include "MossGridDesktopOpener.h"

#include "support/MossGridGLib.h"

#include <gio/gio.h>

namespace mossgrid {
namespace {

void finishLaunch(GObject*, GAsyncResult* result, gpointer data) noexcept {
    MossGridChars scheme(static_cast<char*>(data));
    // Nothing to tell the page when no application takes the address; the log says which kind
    // of address it was, never the address, whose query may hold anything.
    GError* rawError = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &rawError)) {
        MossGridErrorHandle error(rawError);
        g_warning("No application opened a \"%s\" address: %s", scheme.get(), errorMessage(error.get()).c_str());
    }
}

} // namespace

void openWithDefaultApplication(const MossGridUrl& url) {
    g_app_info_launch_default_for_uri_async(url.absoluteString().c_str(), nullptr, nullptr, finishLaunch,
                                            g_strdup(url.scheme().c_str()));
}

} // namespace mossgrid
