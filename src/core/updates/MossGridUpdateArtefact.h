#pragma once

#include "support/MossGridError.h"
#include "updates/MossGridMinisign.h"
#include "updates/MossGridReleaseFeed.h"
#include "updates/MossGridUpdaterError.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace mossgrid {

// What a release's signature vouches for, read from its trusted comment. The comment is written
// "file:<name> version:<version>" (minisign's -t); other words in it, such as minisign's own
// "timestamp:…", are ignored.
struct MossGridSignedRelease {
    std::string fileName;
    std::string version;
};
MossGridResult<MossGridSignedRelease> parseSignedRelease(std::string_view trustedComment);

// The name an artefact is published under: the last part of its address, decoded.
std::string artefactFileName(const MossGridReleaseArtefact& artefact);

// The feed is not signed, so only the signature binds a file to a version: the trusted comment
// must name the offered artefact's file and the offered version.
MossGridResult<void> checkSignedRelease(std::string_view trustedComment, const MossGridReleaseArtefact& artefact,
                                        std::string_view offeredVersion);

// What a downloaded release says it is (its unpacked version file, or its package's control
// Version) must be the offered version, and newer than the running one.
MossGridResult<void> checkReleaseVersion(std::string_view found, std::string_view offeredVersion,
                                         std::string_view runningVersion);

// A downloaded artefact may be installed only when its size, its SHA-256 and its signature all
// match what the feed announced, and the signature names the offered file and version. The file
// is read once for both hashes; a stop request ends the reading with `stopped`.
MossGridResult<void> verifyDownloadedArtefact(const std::filesystem::path& file,
                                              const MossGridReleaseArtefact& artefact, std::string_view offeredVersion,
                                              const MossGridMinisignPublicKey& key, std::stop_token stop = {});

// Unpacks a verified release tarball into `destination`, which must not exist yet. The tarball
// holds one top folder (the portable folder); its content becomes `destination`'s, so that
// `destination` can replace the running portable folder as it is. Entries that would leave it
// (absolute paths, "..", links pointing out of it, devices) fail the whole unpacking, and the
// partial folder is removed; so does a stop request.
MossGridResult<void> unpackReleaseArchive(const std::filesystem::path& archive,
                                          const std::filesystem::path& destination, std::stop_token stop = {});

// The Version field of a Debian package's control file.
MossGridResult<std::string> debianPackageVersion(const std::filesystem::path& package);

// Everything done to a downloaded release before it may be handed to the user's choice of
// relaunch or to the package manager, in the order done; none of it needs the user interface,
// so it runs away from it.
enum class MossGridReleasePreparationStep { verifying, unpacking };

struct MossGridReleasePreparation {
    std::filesystem::path download;
    MossGridReleaseArtefact artefact;
    std::string offeredVersion;
    std::string runningVersion;
    MossGridMinisignPublicKey key;
    MossGridInstallKind kind = MossGridInstallKind::portable;
    // Where a portable release is unpacked; it must not exist yet.
    std::filesystem::path staging;
};

// Verifies the download, then unpacks a portable release into the staging folder and checks its
// version file, or checks a package's control Version. On failure nothing is left in the staging
// folder; the download itself is the caller's. `stepStarted` hears each step as it begins.
MossGridResult<void> prepareRelease(const MossGridReleasePreparation& preparation, std::stop_token stop,
                                    const std::function<void(MossGridReleasePreparationStep)>& stepStarted);

} // namespace mossgrid
