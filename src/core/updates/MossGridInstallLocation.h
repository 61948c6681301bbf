#pragma once

#include "support/MossGridError.h"
#include "updates/MossGridReleaseFeed.h"

#include <filesystem>

namespace mossgrid {

// Where this copy runs from and how it is updated.
struct MossGridInstallLocation {
    MossGridInstallKind kind = MossGridInstallKind::buildTree;
    // The portable folder (the unpacked tarball's top folder), or the package's prefix ("/usr").
    std::filesystem::path root;
    // The installed version file ("share/mossgrid/version" under the root); the package manager
    // replaces it when it updates the package.
    std::filesystem::path versionFile;

    // Decides from the running executable's path: under /usr with the package's version file,
    // a system package; in a folder laid out as the release tarball and owned and writable by
    // the user, portable; anything else, a build tree. Tests give another system prefix.
    static MossGridInstallLocation detect(const std::filesystem::path& executable,
                                          const std::filesystem::path& systemPrefix = "/usr");
};

// Beside a portable folder: where the new version is unpacked, and where the old one goes.
std::filesystem::path portableStagingFolder(const std::filesystem::path& root);
std::filesystem::path portablePreviousFolder(const std::filesystem::path& root);

// Replaces a portable folder by the unpacked new version, by renaming: `root` becomes
// `previous`, then `staged` becomes `root`. If the second rename fails, the first is undone.
MossGridResult<void> swapPortableFolders(const std::filesystem::path& root, const std::filesystem::path& staged,
                                         const std::filesystem::path& previous);

} // namespace mossgrid
