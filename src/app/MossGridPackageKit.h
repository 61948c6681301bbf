#pragma once

#include "support/MossGridError.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace mossgrid {

// Hands a verified Debian package to PackageKit on the system bus (InstallFiles); polkit asks
// the user for the right to install it.
class MossGridPackageKit {
public:
    enum class Outcome {
        installed,
        // PackageKit does not answer on the system bus: the system's own updates will bring it.
        unavailable,
        failed,
    };
    struct Result {
        Outcome outcome = Outcome::failed;
        MossGridError error; // for failed
    };

    // `finished` runs once, on the main thread.
    static void installFile(const std::filesystem::path& package, std::function<void(Result)> finished);
};

} // namespace mossgrid
