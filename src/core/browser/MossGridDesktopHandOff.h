#pragma once

#include "support/MossGridUrl.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// How an address that leaves the service may reach the desktop's applications.
enum class MossGridDesktopHandOffKind {
    none,         // never handed over
    direct,       // handed to its default application at once
    confirmFirst, // handed over only after the user agreed, in a dialog that names the application
};

namespace MossGridDesktopHandOff {

// Schemes that the desktop mounts as file systems, refused even where GIO cannot list them
// (no virtual file system installed, or one that lists fewer): the classic network shares and
// the locations that the desktop's virtual file system is known to mount.
inline constexpr std::array<std::string_view, 31> fixedMountedSchemes{
    "file",   "smb",  "sftp",      "ftp",        "dav",          "davs",     "afp",      "nfs",
    "trash",  "ftps", "ftpis",     "admin",      "archive",      "burn",     "computer", "network",
    "recent", "mtp",  "gphoto2",   "afc",        "cdda",         "dns-sd",   "dav+sd",   "davs+sd",
    "obex",   "wsdd", "smb-share", "smb-server", "google-drive", "onedrive", "localtest"};

// The fixed list and every scheme that GIO's virtual file system mounts on this system, in
// lower case. Read once, on first use.
const std::vector<std::string>& mountedSchemes();

// The kind of hand-off an address's scheme allows: http, https, mailto and tel go directly;
// mounted file systems, and addresses that run or hold content of their own (javascript,
// data, blob, about), never; any other scheme only with the user's consent. A page must not
// make the desktop open a file, nor launch an application without the user knowing.
MossGridDesktopHandOffKind schemeKind(const MossGridUrl& url,
                                      const std::vector<std::string>& mounted = mountedSchemes());

// What becomes of a main-frame destination that the engine reports at its response or at its
// failure: none for addresses that the main view shows or that lie in the test space, otherwise
// as its scheme allows.
MossGridDesktopHandOffKind mainFrameDestination(const MossGridUrl& url,
                                                const std::vector<std::string>& mounted = mountedSchemes());

} // namespace MossGridDesktopHandOff

enum class MossGridHandOffAdmission { handOver, drop, dropAndJournal };

// One window hands at most one address per second to the desktop, so a page cannot flood it
// with applications. The first address dropped after a hand-off is journalled, later ones
// until the next hand-off are not.
class MossGridHandOffLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration interval = std::chrono::seconds(1);

    MossGridHandOffAdmission admit(Clock::time_point now);

private:
    std::optional<Clock::time_point> lastHandOff_;
    bool dropJournalled_ = false;
};

} // namespace mossgrid
