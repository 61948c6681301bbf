#pragma once

#include <webkit/webkit.h>

#include <string>

namespace mossgrid {

// What every web view of the process shares: one web context, which loads the web-process
// extension into every web process, and one persistent network session under the XDG data and
// cache folders, so that one login serves every window.
class MossGridWebKitEngine {
public:
    static MossGridWebKitEngine& shared();

    WebKitWebContext* context() const { return context_; }
    WebKitNetworkSession* networkSession() const { return networkSession_; }

    // Where the extension module is: $MOSSGRID_WEB_EXTENSIONS_DIR, the build tree when the
    // executable runs from it, beside an installed executable, or the install prefix.
    static std::string extensionDirectory();

private:
    MossGridWebKitEngine();
    static void initializeExtensions(WebKitWebContext* context, gpointer unused) noexcept;

    // Kept for the life of the process.
    WebKitWebContext* context_ = nullptr;
    WebKitNetworkSession* networkSession_ = nullptr;
};

} // namespace mossgrid
