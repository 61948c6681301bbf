#pragma once

#include "support/MossGridUrl.h"

#include <optional>

namespace mossgrid {

// What the browser does with a navigation the engine asks about. The GTK layer maps the
// answer onto the engine's policy decision; the rules live here.
enum class MossGridNavigationPolicyAnswer { cancel, allow, download };

enum class MossGridNavigationTarget { mainFrame, subframe, newWindow };

struct MossGridNavigationActionFacts {
    std::optional<MossGridUrl> url;
    MossGridNavigationTarget target = MossGridNavigationTarget::mainFrame;
    std::optional<MossGridUrl> sourceFrameURL;
    bool shouldPerformDownload = false;
};

struct MossGridNavigationActionDecision {
    MossGridNavigationPolicyAnswer answer = MossGridNavigationPolicyAnswer::cancel;
    bool openExternally = false; // hand the address to the desktop's default application
    bool goHome = false;         // load the home request after cancelling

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

    bool operator==(const MossGridNavigationResponseDecision&) const = default;
};

enum class MossGridNewWindowDecision { ignore, loadInThisView, openExternally };

namespace MossGridNavigationDecisions {

inline constexpr int firstHttpErrorStatus = 400;

// Whether an address that leaves the service may be handed to the desktop. File addresses,
// local or mounted from the network, never are: a page must not make the desktop open a
// file of its choosing.
bool mayOpenExternally(const MossGridUrl& url);

// Whether the address stays in the web view: the service and its subdomains, or a hostless
// about, blob or data address.
bool staysInWebView(const MossGridUrl& url);

MossGridNavigationActionDecision decideAction(const MossGridNavigationActionFacts& facts);
MossGridNavigationResponseDecision decideResponse(const MossGridNavigationResponseFacts& facts);
// A page's request for a new window never creates a web view.
MossGridNewWindowDecision decideNewWindow(const std::optional<MossGridUrl>& url);

} // namespace MossGridNavigationDecisions
} // namespace mossgrid
