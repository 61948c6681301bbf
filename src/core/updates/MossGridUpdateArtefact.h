#pragma once

#include "support/MossGridError.h"
#include "updates/MossGridMinisign.h"
#include "updates/MossGridReleaseFeed.h"

#include <filesystem>

namespace mossgrid {

// Error domain of the framework's own failures; each description is French and says why.
inline constexpr const char* MossGridUpdaterErrorDomain = "MossGridUpdater";

// The codes of that domain, so that callers can tell the failures apart without reading text.
enum class MossGridUpdaterErrorCode : long {
    invalidFeed = 1,
    invalidPublicKey,
    invalidSignature,
    signatureMismatch,
    sizeMismatch,
    hashMismatch,
    unreadableFile,
    unsafeArchive,
    unpackingFailed,
    damagedSettings,
    settingsNotSaved,
    swapFailed,
};

// A downloaded artefact may be installed only when its size, its SHA-256 and its signature all
// match what the feed announced.
MossGridResult<void> verifyDownloadedArtefact(const std::filesystem::path& file,
                                              const MossGridReleaseArtefact& artefact,
                                              const MossGridMinisignPublicKey& key);

// Unpacks a verified release tarball into `destination`, which must not exist yet. The tarball
// holds one top folder (the portable folder); its content becomes `destination`'s, so that
// `destination` can replace the running portable folder as it is. Entries that would leave it
// (absolute paths, "..", links pointing out of it, devices) fail the whole unpacking, and the
// partial folder is removed.
MossGridResult<void> unpackReleaseArchive(const std::filesystem::path& archive,
                                          const std::filesystem::path& destination);

} // namespace mossgrid
