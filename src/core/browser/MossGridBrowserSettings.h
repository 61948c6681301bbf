#pragma once

#include "engine/MossGridEngine.h"
#include "support/MossGridBundle.h"
#include "support/MossGridError.h"

#include <string>
#include <string_view>

namespace mossgrid::MossGridBrowserSettings {

// The version named in the user agent when the bundle has none.
inline constexpr std::string_view fallbackShortVersion = "1.1.3";
inline constexpr std::string_view userAgentProduct = "MossGridMac/";
inline constexpr double pageRequestTimeoutSeconds = 60.0;

// The first line of the error view's explanation; the error's description follows it.
inline constexpr std::string_view errorMessagePrefix = "Vérifie la connexion Internet, puis réessaie.\n";

// "MossGridMac/" and the bundle's short version, which the engine appends to its user agent.
std::string userAgentApplicationName(const MossGridBundle& bundle);

// What every browser's configuration holds besides the bridges: the user agent's application
// name and the permission for pages to open windows without a user gesture.
void applyBrowserSettings(MossGridWebViewConfiguration& configuration, const MossGridBundle& bundle);

// The request for the service's home page: default cache policy, 60-second timeout. Every load
// that the application starts itself uses it.
MossGridURLRequest homeRequest();

// The error view's explanation for a failed load.
std::string errorMessageText(const MossGridError& error);

// What a main-frame load that did not finish within the request timeout ends with.
inline constexpr std::string_view loadTimeoutDescription = "La requête a expiré.";
MossGridError loadTimeoutError(const std::optional<MossGridUrl>& url);

} // namespace mossgrid::MossGridBrowserSettings
