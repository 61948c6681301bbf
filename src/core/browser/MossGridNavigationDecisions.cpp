#include "browser/MossGridNavigationDecisions.h"

#include "browser/MossGridNavigationPolicy.h"
#include "browser/MossGridNotificationPermissions.h"

#include "support/MossGridAsciiText.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace mossgrid::MossGridNavigationDecisions {
namespace {

using Answer = MossGridNavigationPolicyAnswer;

bool isHostlessInPageScheme(const MossGridUrl& url) {
    static constexpr std::array<std::string_view, 3> schemes{"about", "blob", "data"};
    const std::string scheme = asciiLowercased(url.scheme());
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

Answer allowOrDownload(bool shouldPerformDownload) { return shouldPerformDownload ? Answer::download : Answer::allow; }

bool isWebScheme(const MossGridUrl& url) {
    const std::string scheme = asciiLowercased(url.scheme());
    return scheme == "http" || scheme == "https";
}

constexpr std::string_view opaqueOrigin = "null";

// The main frame's move was asked for by a document of another origin than the page it leaves:
// a frame's, as far as the engine shows it. Nothing is known when either origin is unknown.
bool askedByAnotherOrigin(const std::optional<std::string>& requester, const std::optional<MossGridUrl>& page) {
    const auto pageOrigin = page ? MossGridNotificationPolicy::originOf(*page) : std::nullopt;
    return requester && pageOrigin && *requester != *pageOrigin;
}

} // namespace

bool staysInWebView(const MossGridUrl& url) {
    if (url.host()) return MossGridNavigationPolicy::isMossGridHost(*url.host());
    return isHostlessInPageScheme(url);
}

bool showsInMainView(const MossGridUrl& url) {
    if (url.absoluteString() == MossGridNavigationPolicy::blankPage) return true;
    return asciiLowercased(url.scheme()) == "https" && url.host() &&
           MossGridNavigationPolicy::isMossGridHost(*url.host());
}

std::optional<std::string> requesterOrigin(const std::optional<MossGridUrl>& requestURL,
                                           const std::optional<MossGridUrl>& referrer) {
    if (requestURL && asciiLowercased(requestURL->scheme()) == "blob") {
        // A blob address carries the origin of the document that made it: "blob:https://host/id".
        const std::string& address = requestURL->absoluteString();
        const auto inner = MossGridUrl::parseLenient(std::string_view(address).substr(address.find(':') + 1));
        const auto origin = inner ? MossGridNotificationPolicy::originOf(*inner) : std::nullopt;
        return origin ? *origin : std::string(opaqueOrigin);
    }
    if (!referrer) return std::nullopt;
    return MossGridNotificationPolicy::originOf(*referrer);
}

MossGridNavigationActionDecision decideAction(const MossGridNavigationActionFacts& facts) {
    if (!facts.url) return {};
    const MossGridUrl& url = *facts.url;
    if (MossGridNavigationPolicy::blocksTestSpace(url)) {
        const bool mainFrame = facts.target == MossGridNavigationTarget::mainFrame;
        return {Answer::cancel, MossGridNavigationPolicy::shouldReturnHome(facts.sourceFrameURL, mainFrame)};
    }
    if (staysInWebView(url)) return {allowOrDownload(facts.shouldPerformDownload), false};
    // The engine asks for the window next; that request decides.
    if (facts.target == MossGridNavigationTarget::newWindow) return {Answer::allow, false};
    // Leaving the service. The target is only a guess here (a script moving the main frame
    // looks like a frame loading its own address), so it decides nothing: an address that no
    // frame may hand over ends here, a web address goes on to where the engine tells the main
    // frame's loads apart, and an address for another application goes on only when the user
    // asked for it. The view never shows any of them.
    if (MossGridDesktopHandOff::schemeKind(url) == MossGridDesktopHandOffKind::none) return {Answer::cancel, false};
    if (askedByAnotherOrigin(requesterOrigin(facts.url, facts.referrer), facts.sourceFrameURL))
        return {Answer::cancel, false};
    if (isWebScheme(url) || facts.userGesture) return {Answer::allow, false};
    return {Answer::cancel, false};
}

MossGridNavigationResponseDecision decideResponse(const MossGridNavigationResponseFacts& facts) {
    if (facts.url && MossGridNavigationPolicy::blocksTestSpace(*facts.url)) {
        return {Answer::cancel, MossGridNavigationPolicy::shouldReturnHome(facts.lastCommittedURL, facts.isMainFrame),
                false};
    }
    const bool httpError = facts.httpStatus && *facts.httpStatus >= firstHttpErrorStatus;
    if (facts.isMainFrame) {
        if (facts.url && !showsInMainView(*facts.url)) {
            // Nothing but the service replaces the page; where the page was going goes to the
            // desktop.
            return {Answer::cancel, false, false, MossGridDesktopHandOff::mainFrameDestination(*facts.url)};
        }
        return {facts.canShowMIMEType ? Answer::allow : Answer::download, false, httpError};
    }
    // Another site never shows in a frame, and nothing a frame loads reaches the desktop.
    if (facts.url && !staysInWebView(*facts.url)) return {Answer::cancel, false, false};
    if (facts.canShowMIMEType) return {Answer::allow, false, httpError};
    const bool admitted = admitsDownload({.isMainFrame = false,
                                          .userGesture = facts.userGesture,
                                          .requesterOrigin = requesterOrigin(facts.url, facts.referrer),
                                          .mainFrameURL = facts.lastCommittedURL});
    if (admitted) return {Answer::download, false, httpError};
    return {Answer::cancel, false, httpError, MossGridDesktopHandOffKind::none, true};
}

MossGridDesktopHandOffKind decideFailedMainFrameLoad(const MossGridError& failure,
                                                     const std::optional<MossGridUrl>& failingURL) {
    const bool stopped =
        (failure.domain == NSURLErrorDomain && failure.code == NSURLErrorCancelled) ||
        (failure.domain == WebKitErrorDomain && failure.code == WebKitErrorFrameLoadInterruptedByPolicyChange);
    if (stopped || !failingURL) return MossGridDesktopHandOffKind::none;
    return MossGridDesktopHandOff::mainFrameDestination(*failingURL);
}

MossGridNewWindowDecision decideNewWindow(const MossGridNewWindowFacts& facts) {
    if (!facts.url || MossGridNavigationPolicy::blocksTestSpace(*facts.url)) return MossGridNewWindowDecision::ignore;
    const MossGridUrl& url = *facts.url;
    if (asciiLowercased(url.scheme()) == "https" && url.host() && MossGridNavigationPolicy::isMossGridHost(*url.host()))
        return MossGridNewWindowDecision::loadInThisView;
    if (!facts.userGesture || !facts.unusedUserAction) return MossGridNewWindowDecision::ignore;
    switch (MossGridDesktopHandOff::schemeKind(url)) {
    case MossGridDesktopHandOffKind::none:
        return MossGridNewWindowDecision::ignore;
    case MossGridDesktopHandOffKind::direct:
        return MossGridNewWindowDecision::openExternally;
    case MossGridDesktopHandOffKind::confirmFirst:
        return MossGridNewWindowDecision::confirmThenOpen;
    }
    return MossGridNewWindowDecision::ignore;
}

bool admitsDownload(const MossGridDownloadFacts& facts) {
    if (facts.isMainFrame == true) return true;
    const bool frame = facts.isMainFrame == false || askedByAnotherOrigin(facts.requesterOrigin, facts.mainFrameURL);
    if (frame) return facts.userGesture && facts.requesterOrigin == MossGridNotificationPolicy::serviceOrigin();
    // The page's own origin asked: the page, or a frame of its origin, which can act as the page.
    if (facts.requesterOrigin) return true;
    return facts.userGesture;
}

} // namespace mossgrid::MossGridNavigationDecisions
