#pragma once

#include "support/MossGridError.h"

#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// Where an update transfer may send its requests: https only, on the one host it must stay
// on, and redirects followed only to https on that same host and port, at most a few in a row.
namespace updateAddress {
inline constexpr int maximumRedirects = 5;
} // namespace updateAddress

// The host a transfer stays on when none was given: the address's own; empty when the address
// cannot be read or has none.
std::string updateAddressHost(std::string_view url);

// A request may go to `url` only when it is https on `host` (compared without regard to case).
MossGridResult<void> checkUpdateAddress(std::string_view url, std::string_view host);

// The response to a request for `current` redirected to `location` (absent when it named none),
// after `redirectsFollowed` earlier redirects: the address to request next, resolved against
// the current one, or the refusal. Only https on `host`, on the current address's port.
MossGridResult<std::string> followUpdateRedirect(std::string_view current, const std::optional<std::string>& location,
                                                 std::string_view host, int redirectsFollowed);

} // namespace mossgrid
