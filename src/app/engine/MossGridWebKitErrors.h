#pragma once

#include "support/MossGridError.h"

#include <glib.h>

#include <optional>
#include <string>

namespace mossgrid {

// The engine's error as the rest of the application compares and shows it. A cancelled load or
// download becomes NSURLErrorDomain/-999 and a load stopped by a policy change
// WebKitErrorDomain/102; others keep the engine's domain, code and message. The failing
// address, when known, is in the user-info under NSURLErrorFailingURLErrorKey.
MossGridError errorFromWebKit(const GError* error, const std::optional<std::string>& failingAddress);

} // namespace mossgrid
