#pragma once

#include "support/MossGridError.h"

#include <glib.h>

namespace mossgrid {

// The engine's error as the application's error value. A cancelled load becomes
// "NSURLErrorDomain" -999 and a load interrupted by a policy decision "WebKitErrorDomain" 102,
// the values the navigation rules compare; other errors keep the engine's domain, code and
// message. The failing address goes into the user-info, parsed when it parses and as text
// otherwise.
MossGridError translateWebKitError(const GError* error, const char* failingAddress);

} // namespace mossgrid
