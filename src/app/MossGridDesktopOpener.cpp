#include "MossGridDesktopOpener.h"

#include <gio/gio.h>

namespace mossgrid {
namespace {

void finishLaunch(GObject*, GAsyncResult* result, gpointer) noexcept {
    // Nothing to tell the page or the user when no application takes the address.
    g_app_info_launch_default_for_uri_finish(result, nullptr);
}

} // namespace

void openWithDefaultApplication(const MossGridUrl& url) {
    g_app_info_launch_default_for_uri_async(url.absoluteString().c_str(), nullptr, nullptr, finishLaunch, nullptr);
}

} // namespace mossgrid
