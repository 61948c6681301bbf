/*
 * Keeps two bounded first-in-first-out lists, keyed by an address's absolute string. The first
 * holds actions with their gesture flag, and the second holds downloads that a response decision
 * admitted. Actions are appended at the engine's action, and later steps look up the newest entry
 * for the same address. An admitted download is consumed when it starts. A start with no match
 * falls through to the shared download rules with no frame named.
 */
#include "browser/MossGridNavigationTrail.h"

#include "browser/MossGridNavigationDecisions.h"

#include <algorithm>

namespace mossgrid {

void MossGridNavigationTrail::actionDecided(const MossGridUrl& url, bool userGesture) {
    actions_.push_back({url.absoluteString(), userGesture});
    // Past keptActions the oldest is dropped, so an address pushed out by a flood reads as having
    // no gesture.
    if (actions_.size() > keptActions) actions_.pop_front();
}

bool MossGridNavigationTrail::startedByUser(const MossGridUrl& url) const {
    // Searched from the back so that the latest action for a repeated address decides.
    const auto latest = std::find_if(actions_.rbegin(), actions_.rend(),
                                     [&](const Action& action) { return action.address == url.absoluteString(); });
    return latest != actions_.rend() && latest->userGesture;
}

void MossGridNavigationTrail::responseBecameDownload(const MossGridUrl& url) {
    admittedDownloads_.push_back(url.absoluteString());
    if (admittedDownloads_.size() > keptDownloads) admittedDownloads_.pop_front();
}

bool MossGridNavigationTrail::takeAdmittedDownload(const MossGridUrl& url) {
    const auto found = std::find(admittedDownloads_.begin(), admittedDownloads_.end(), url.absoluteString());
    if (found == admittedDownloads_.end()) return false;
    // Erased so that one admission covers exactly one download start.
    admittedDownloads_.erase(found);
    return true;
}

bool MossGridNavigationTrail::admitsDownloadStart(const MossGridUrl& url, const std::optional<MossGridUrl>& referrer,
                                                  const std::optional<MossGridUrl>& mainFrameURL) {
    if (takeAdmittedDownload(url)) return true;
    return MossGridNavigationDecisions::admitsDownload({
        .isMainFrame = std::nullopt,
        .userGesture = startedByUser(url),
        .requesterOrigin = MossGridNavigationDecisions::requesterOrigin(url, referrer),
        .mainFrameURL = mainFrameURL,
    });
}

} // namespace mossgrid
