#pragma once

#include "engine/MossGridEngine.h"
#include "support/MossGridUrl.h"

#include <optional>

namespace mossgrid::MossGridCredentialOrigin {

// Whether the address is the service's login page: https, exactly the service host, no port
// or 443, no user or password, decoded path exactly "/login.html". Query and fragment are not
// examined.
bool permits(const std::optional<MossGridUrl>& url);

} // namespace mossgrid::MossGridCredentialOrigin
