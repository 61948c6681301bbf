/*
 * Fills in what every browser view shares: the user agent's application name, the request for the
 * home page, the error for a load that timed out, and the error view's text.
 */
#include "browser/MossGridBrowserSettings.h"

#include "browser/MossGridNavigationPolicy.h"

namespace mossgrid::MossGridBrowserSettings {

std::string userAgentApplicationName(const MossGridBundle& bundle) {
    std::string name(userAgentProduct);
    // For example, short version "2.4" gives "MossGridMac/2.4"; a bundle without one gives
    // "MossGridMac/1.1.3".
    name += bundle.shortVersion().value_or(std::string(fallbackShortVersion));
    return name;
}

void applyBrowserSettings(MossGridWebViewConfiguration& configuration, const MossGridBundle& bundle) {
    configuration.applicationNameForUserAgent = userAgentApplicationName(bundle);
    configuration.javaScriptCanOpenWindowsAutomatically = true;
}

MossGridURLRequest homeRequest() {
    return {MossGridNavigationPolicy::homeURL(), MossGridCachePolicy::useProtocolCachePolicy,
            pageRequestTimeoutSeconds};
}

MossGridError loadTimeoutError(const std::optional<MossGridUrl>& url) {
    MossGridError error{std::string(NSURLErrorDomain), NSURLErrorTimedOut, std::string(loadTimeoutDescription), {}};
    // The failing address is attached only when it is known.
    if (url) error.userInfo.emplace(NSURLErrorFailingURLErrorKey, *url);
    return error;
}

std::string errorMessageText(const MossGridError& error) {
    // The prefix ends with a newline, so the description starts on its own line.
    std::string text(errorMessagePrefix);
    text += error.description;
    return text;
}

} // namespace mossgrid::MossGridBrowserSettings
