#pragma once

#include "support/MossGridError.h"
#include "updates/MossGridUpdaterSession.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace mossgrid {

// Hands a verified Debian package to PackageKit on the system bus (InstallFiles); polkit asks
// the user for the right to install it.
class MossGridPackageKit {
public:
    using Outcome = MossGridPackageInstallOutcome;
    using Result = MossGridPackageInstallResult;

    // `finished` runs once, on the main thread.
    static void installFile(const std::filesystem::path& package, std::function<void(Result)> finished);
};

} // namespace mossgrid
