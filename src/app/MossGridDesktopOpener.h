#pragma once

#include "support/MossGridUrl.h"

#include <functional>

namespace mossgrid {

// Hands an address that leaves the service to the desktop: the user's default browser, or the
// application that handles its scheme (mail, for instance). Tests put their own in its place to
// see what would be opened without launching anything.
using MossGridDesktopOpener = std::function<void(const MossGridUrl&)>;

// The desktop's own opener (portal-aware). A failure to open is not reported: the page stays
// where it was in every case.
void openWithDefaultApplication(const MossGridUrl& url);

} // namespace mossgrid
