#include "MossGridDesktopOpener.h"

#include "browser/MossGridNavigationDecisions.h"

#include <gio/gio.h>

namespace mossgrid {
namespace {

void openWithDesktop(const std::string& address) {
    // The result arrives later; a failure to find an application leaves nothing to do.
    g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
}

MossGridDesktopOpener::Opener& currentOpener() {
    static MossGridDesktopOpener::Opener opener = openWithDesktop;
    return opener;
}

} // namespace

void MossGridDesktopOpener::open(const MossGridUrl& url) {
    if (!MossGridNavigationDecisions::mayOpenExternally(url)) return;
    currentOpener()(url.absoluteString());
}

void MossGridDesktopOpener::setOpener(Opener opener) {
    currentOpener() = opener ? std::move(opener) : Opener(openWithDesktop);
}

} // namespace mossgrid
