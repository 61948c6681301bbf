/*
 * Decides whether an address is exactly the service's login page.
 */
#include "credentials/MossGridCredentialOrigin.h"

#include "browser/MossGridNavigationPolicy.h"

namespace mossgrid::MossGridCredentialOrigin {

bool permits(const std::optional<MossGridUrl>& url) {
    // A missing address is refused.
    if (!url) return false;
    // An explicit port is accepted only when it equals the https default. No port at all also
    // counts as the default.
    const bool defaultPort = !url->port() || *url->port() == MossGridNavigationPolicy::httpsDefaultPort;
    return url->scheme() == "https" && url->host() == MossGridNavigationPolicy::serviceHost() && defaultPort &&
           !url->user() && !url->password() && url->path() == MossGridNavigationPolicy::loginPath;
}

} // namespace mossgrid::MossGridCredentialOrigin
