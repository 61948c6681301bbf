#pragma once

#include "support/MossGridError.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// How this copy of the application was installed, which decides how it is updated.
enum class MossGridInstallKind {
    // A release tarball unpacked in a folder the user owns: updated by swapping folders.
    portable,
    // The Debian package under /usr: updated by the system's package manager.
    systemPackage,
    // A build run from its build tree: it checks and offers, but cannot install.
    buildTree,
};

// One downloadable file of a release.
struct MossGridReleaseArtefact {
    std::string url; // https, on the service host
    std::uint64_t size = 0;
    std::string sha256;   // 64 lower-case hexadecimal digits
    std::string minisign; // the whole signature file (".minisig") as text
};

struct MossGridRelease {
    std::string version; // dotted numbers, "1.2.0"
    std::string build;
    std::string date;  // "2026-12-01"
    std::string notes; // in French, plain text
    // "portable" and "deb" in the feed.
    std::map<MossGridInstallKind, MossGridReleaseArtefact> artefacts;
};

// The feed "releases.json":
// {"releases": [{"version": "1.2.0", "build": "120", "date": "2026-12-01", "notes": "…",
//   "artefacts": {"portable": {"url": …, "size": …, "sha256": …, "minisign": …},
//                 "deb": {…}}}, …]}
// A release or artefact with a missing or malformed field is an error for the whole feed.
MossGridResult<std::vector<MossGridRelease>> parseReleaseFeed(std::string_view json, std::string_view serviceHost);

// Compares dotted version numbers ("1.10.0" > "1.9.3"; "1.2" == "1.2.0"); absent when one is not
// a version.
std::optional<int> compareVersions(std::string_view left, std::string_view right);

// The newest release strictly newer than the running version that has an artefact for the kind
// (any release for a build tree, which only shows the offer); never the running version, never
// an older one.
std::optional<MossGridRelease> newestReleaseAfter(const std::vector<MossGridRelease>& releases,
                                                  std::string_view runningVersion, MossGridInstallKind kind);

} // namespace mossgrid
