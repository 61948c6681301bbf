#pragma once

#include <string>

namespace mossgrid {

// One remembered account of the service's login page.
struct MossGridSavedCredentials {
    std::string username;
    std::string password;

    friend bool operator==(const MossGridSavedCredentials&, const MossGridSavedCredentials&) = default;
};

} // namespace mossgrid
