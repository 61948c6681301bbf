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
    // The engine says that a user's action started the navigation.
    bool userGesture = false;
    // The request's referrer: the document that asked for the load, as far as its referrer policy
    // lets the engine say.
    std::optional<MossGridUrl> referrer;
};

// An action never hands an address to the desktop itself: the engine does not say at the action
// which frame navigates. An address that leaves the service is let through to where the engine
// does know (the response of an http(s) load, the failure of any other, both only reported for
// the main frame), or, for a new window, to the engine's request for that window. Addresses for
// other applications (mail, telephone, an application's scheme) go on only from a user's action:
// a frame that moves the page without one looks exactly like the page moving itself. Nothing that
// a document of another origin than the page asked for leaves: that is a frame, whether it moves
// the page or itself.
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
    // The request's referrer (see the action's).
    std::optional<MossGridUrl> referrer;
    // Whether a user's action started the navigation, as the engine said at its action.
    bool userGesture = false;
};

struct MossGridNavigationResponseDecision {
    MossGridNavigationPolicyAnswer answer = MossGridNavigationPolicyAnswer::allow;
    bool goHome = false;
    bool recordHttpError = false;
    // Set when the main frame was about to leave the service: where it was going goes to the desktop.
    MossGridDesktopHandOffKind handOff = MossGridDesktopHandOffKind::none;
    // Set when a frame's response would have been saved and is cancelled instead.
    bool refusedDownload = false;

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

// A download as far as the engine describes it. The engine names the frame only at a response;
// a download it starts itself from a link's download attribute comes with its request alone.
struct MossGridDownloadFacts {
    std::optional<bool> isMainFrame;
    // Whether a user's action started it, as the engine said at its navigation's action.
    bool userGesture = false;
    // The origin of the document that asked for it, when the engine shows it ("null" for an
    // opaque one): see requesterOrigin.
    std::optional<std::string> requesterOrigin;
    // The main frame's committed page.
    std::optional<MossGridUrl> mainFrameURL;
};

namespace MossGridNavigationDecisions {

inline constexpr int firstHttpErrorStatus = 400;

// Whether the address stays in the web view: the service and its subdomains, or a hostless
// about, blob or data address. Frames may load these.
bool staysInWebView(const MossGridUrl& url);
// What the main frame may show: https on the service host or a subdomain, or about:blank.
// Nothing else replaces the service page, whoever asked for it.
bool showsInMainView(const MossGridUrl& url);

// The origin of the document that asked for a request, as the engine shows it: the origin that
// a blob address was made in, otherwise the referrer's. Serialised ("https://host[:port]"),
// "null" for an opaque origin, absent when the engine does not say.
std::optional<std::string> requesterOrigin(const std::optional<MossGridUrl>& requestURL,
                                           const std::optional<MossGridUrl>& referrer);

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
// A download starts from the main frame, or from a frame of the service's own origin
// ("https://<service host>") that the user acted in. Where the engine does not name the frame,
// a download that another origin asked for is a frame's; one whose origin the engine does not
// show needs the user's action.
bool admitsDownload(const MossGridDownloadFacts& facts);

} // namespace MossGridNavigationDecisions
} // namespace mossgrid
