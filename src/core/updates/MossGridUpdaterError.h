#pragma once

#include "support/MossGridError.h"

#include <string>
#include <utility>

namespace mossgrid {

// Error domain of the update framework's own failures, from the feed to the relaunch; each
// description is French and says why.
inline constexpr const char* MossGridUpdaterErrorDomain = "MossGridUpdater";

// The codes of that domain, so that callers can tell the failures apart without reading text.
// The checks of a release count from 1, the transfers, installation and relaunch from 100.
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
    // The signature vouches for another file or version than the one offered, or for none.
    releaseMismatch,
    // The unpacked copy or the package is not the offered version, or not newer than this one.
    versionMismatch,
    // Stopped by the user while it was checked or unpacked.
    stopped,

    // The address is not https.
    insecureAddress = 100,
    // The address, or a redirect, leaves the host the transfer must stay on.
    redirectRefused,
    responseTooLarge,
    httpStatus,
    unreachable,
    // Stopped by the user while it was downloaded.
    cancelled,
    // A build run from its build tree installs nothing.
    notInstalled,
    // This build has no key to verify releases with.
    cannotVerify,
    cannotSave,
    installFailed,
    relaunchFailed,
    timedOut,
};

inline MossGridError updaterError(MossGridUpdaterErrorCode code, std::string description) {
    return {MossGridUpdaterErrorDomain, static_cast<long>(code), std::move(description), {}};
}

inline MossGridError stoppedByUser() {
    return updaterError(MossGridUpdaterErrorCode::stopped, "La mise à jour a été annulée.");
}

} // namespace mossgrid
