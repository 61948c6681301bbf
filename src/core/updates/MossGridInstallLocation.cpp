/*
 * Works out whether the running copy is a system package, a portable folder or a build tree, and
 * replaces a portable folder with a freshly unpacked one. detect accepts only an executable named
 * "mossgrid" inside a "bin" folder whose parent holds "share/mossgrid/version". That root is
 * compared with the system prefix, and otherwise it must be a directory owned by and writable for
 * the user. The staging and previous folders sit beside the root under ".update" and ".previous"
 * names. swapPortableFolders moves them with renames that never overwrite, so a leftover folder
 * stops the swap instead of being replaced.
 */
#include "updates/MossGridInstallLocation.h"

#include "support/MossGridGLib.h"
#include "updates/MossGridUpdaterError.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mossgrid {
namespace {

namespace fs = std::filesystem;

constexpr const char* executableName = "mossgrid";

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Swapping renames the folder, and the new version is written by the user into its place.
bool ownedAndWritable(const fs::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    // Both conditions must hold: the owner must be the effective user and access(2) must grant
    // write permission. A path that stat cannot read, or that is not a directory, is refused.
    return status.st_uid == ::geteuid() && ::access(folder.c_str(), W_OK) == 0;
}

// Never over something already there, folders included: rename(2) alone replaces an empty one.
int renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    // With RENAME_NOREPLACE the call fails with EEXIST when `to` exists. AT_FDCWD resolves
    // relative paths against the working directory.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

MossGridError swapError(const std::string& what, int number) {
    return updaterError(MossGridUpdaterErrorCode::swapFailed,
                        "La mise à jour ne peut pas être installée : " + what + " (" + g_strerror(number) + ").");
}

} // namespace

MossGridInstallLocation MossGridInstallLocation::detect(const fs::path& executable, const fs::path& systemPrefix) {
    const fs::path folder = executable.parent_path();
    const MossGridInstallLocation buildTree{MossGridInstallKind::buildTree, folder, {}};
    // Example: "/opt/mg/bin/mossgrid" gives folder "/opt/mg/bin" and root "/opt/mg". Another file
    // name, or a parent not called "bin", makes a build tree.
    if (executable.filename() != executableName || folder.filename() != "bin") return buildTree;
    const fs::path root = folder.parent_path();
    const fs::path versionFile = root / "share" / "mossgrid" / "version";
    if (!isRegularFile(versionFile)) return buildTree;
    // The comparison is purely lexical after normalising: "/usr/" matches "/usr", but a symlink
    // that leads to /usr does not.
    if (root.lexically_normal() == systemPrefix.lexically_normal())
        return {MossGridInstallKind::systemPackage, root, versionFile};
    if (ownedAndWritable(root)) return {MossGridInstallKind::portable, root, versionFile};
    return buildTree;
}

fs::path portableStagingFolder(const fs::path& root) {
    return root.parent_path() / (root.filename().string() + ".update");
}

fs::path portablePreviousFolder(const fs::path& root) {
    return root.parent_path() / (root.filename().string() + ".previous");
}

MossGridResult<void> swapPortableFolders(const fs::path& root, const fs::path& staged, const fs::path& previous) {
    if (renameWithoutReplacing(root, previous) != 0) {
        // errno is saved at once, because building the message calls functions that may change it.
        const int number = errno;
        return swapError(
            "le dossier « " + root.string() + " » ne peut pas être renommé en « " + previous.string() + " »", number);
    }
    if (renameWithoutReplacing(staged, root) == 0) return {};
    // The message reports why the second rename failed, even when the undo below also fails.
    const int number = errno;
    // Moves the old folder back into place. Only when this undo fails does the old version stay
    // under `previous`.
    if (renameWithoutReplacing(previous, root) != 0)
        return swapError("la nouvelle version n’a pas pu prendre sa place, et l’ancienne est restée dans « " +
                             previous.string() + " »",
                         number);
    return swapError("la nouvelle version « " + staged.string() + " » n’a pas pu prendre la place de l’ancienne",
                     number);
}

} // namespace mossgrid
