#pragma once

#include "browser/MossGridDesktopHandOff.h"
#include "support/MossGridError.h"
#include "support/MossGridUrl.h"

#include <optional>

namespace mossgrid {

// What the browser does with a navigation the engine asks about. The GTK layer maps the
// answer onto the engine's policy decision; the rules live here.
enum class MossGridNavigationPolicyAnswer { cancel, allow, download };

// The frame a navigation targets as far as the engine lets it be guessed at the action; the
// guess only decides whether a blocked test-space address sends the browser home.
enum class MossGridNavigationTarget { mainFrame, subframe, newWindow };

struct MossGridNavigationActionFacts {
    std::optional<MossGridUrl> url;
    MossGridNavigationTarget target = MossGridNavigationTarget::mainFrame;
    std::optional<MossGridUrl> sourceFrameURL;
    bool shouldPerformDownload = false;
};

// An action never hands an address to the desktop itself: the engine does not say at the action
// which frame navigates. An address that leaves the service is let through to where the engine
// does know (the response of an http(s) load, the failure of any other, both only reported for
// the main frame), or, for a new window, to the engine's request for that window.
struct MossGridNavigationActionDecision {
    MossGridNavigationPolicyAnswer answer = MossGridNavigationPolicyAnswer::cancel;
    bool goHome = false; // load the home request after cancelling

    bool operator==(const MossGridNavigationActionDecision&) const = default;
};

struct MossGridNavigationResponseFacts {
    std::optional<MossGridUrl> url;
    bool isMainFrame = true;
    std::optional<int> httpStatus; // absent for responses that are not HTTP
    bool canShowMIMEType = true;
    std::optional<MossGridUrl> lastCommittedURL;
};

struct MossGridNavigationResponseDecision {
    MossGridNavigationPolicyAnswer answer = MossGridNavigationPolicyAnswer::allow;
    bool goHome = false;
    bool recordHttpError = false;
    // Set when the main frame was about to leave the service: where it was going goes to the desktop.
    MossGridDesktopHandOffKind handOff = MossGridDesktopHandOffKind::none;

    bool operator==(const MossGridNavigationResponseDecision&) const = default;
};

struct MossGridNewWindowFacts {
    std::optional<MossGridUrl> url;
    // The engine says that a user's action started the request.
    bool userGesture = false;
    // A key or button press on the view that no earlier hand-off has used.
    bool unusedUserAction = false;
};

enum class MossGridNewWindowDecision { ignore, loadInThisView, openExternally, confirmThenOpen };

namespace MossGridNavigationDecisions {

inline constexpr int firstHttpErrorStatus = 400;

// Whether the address stays in the web view: the service and its subdomains, or a hostless
// about, blob or data address.
bool staysInWebView(const MossGridUrl& url);

MossGridNavigationActionDecision decideAction(const MossGridNavigationActionFacts& facts);
MossGridNavigationResponseDecision decideResponse(const MossGridNavigationResponseFacts& facts);
// A main-frame load that failed on its way out of the service (a scheme the engine cannot show,
// such as mailto, or another site it cannot reach) goes to the desktop instead of showing an
// error; one that was stopped or replaced goes nowhere.
MossGridDesktopHandOffKind decideFailedMainFrameLoad(const MossGridError& failure,
                                                     const std::optional<MossGridUrl>& failingURL);
// A page's request for a new window never creates a web view. Only a service page over https
// replaces the current one; anything else reaches the desktop only from a user's action, once
// per action, so that neither a frame nor a script on a timer can launch applications.
MossGridNewWindowDecision decideNewWindow(const MossGridNewWindowFacts& facts);

} // namespace MossGridNavigationDecisions
} // namespace mossgrid
