#pragma once

#include "support/MossGridUrl.h"

#include <functional>
#include <string>

namespace mossgrid {

// Hands addresses that leave the service to the desktop's default application (the browser,
// the mail client). Tests replace the opener to see what would have been opened.
class MossGridDesktopOpener {
public:
    using Opener = std::function<void(const std::string& address)>;

    // Opens the address unless it is a file address, local or mounted from the network, which
    // never leaves the application.
    static void open(const MossGridUrl& url);

    // Replaces the opener; an empty one restores the desktop's.
    static void setOpener(Opener opener);
};

} // namespace mossgrid
