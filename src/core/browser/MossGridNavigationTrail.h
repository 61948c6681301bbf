#pragma once

#include "support/MossGridUrl.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace mossgrid {

// What the engine says about a navigation at one step and no longer at the next. Whether a
// user's action started it is told only at its action, the response and the download that it
// becomes are matched to it by address; and a download that a response decision already
// admitted is told apart from one the engine started by itself (a link's download attribute).
// Only the last few of each are kept: a page that floods the view with navigations loses
// gestures, never gains one.
class MossGridNavigationTrail {
public:
    static constexpr std::size_t keptActions = 32;
    static constexpr std::size_t keptDownloads = 8;

    void actionDecided(const MossGridUrl& url, bool userGesture);
    // The latest action for the address; false when none is kept.
    bool startedByUser(const MossGridUrl& url) const;

    void responseBecameDownload(const MossGridUrl& url);
    // Whether a response decision already admitted a download of the address; a download is
    // matched once.
    bool takeAdmittedDownload(const MossGridUrl& url);

    // Whether a download that the engine has just started may go on: one that a response
    // decision admitted goes on once; one that the engine started by itself (a link's download
    // attribute, for which it names no frame) as the download rules say of the document that asked
    // for it (its request's referrer) and of the main frame's committed page.
    bool admitsDownloadStart(const MossGridUrl& url, const std::optional<MossGridUrl>& referrer,
                             const std::optional<MossGridUrl>& mainFrameURL);

private:
    struct Action {
        std::string address;
        bool userGesture;
    };
    std::deque<Action> actions_;
    std::deque<std::string> admittedDownloads_;
};

} // namespace mossgrid
