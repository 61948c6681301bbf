#include "browser/MossGridNavigationDecisions.h"

#include "browser/MossGridNavigationPolicy.h"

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

} // namespace

bool staysInWebView(const MossGridUrl& url) {
    if (url.host()) return MossGridNavigationPolicy::isMossGridHost(*url.host());
    return isHostlessInPageScheme(url);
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
    // frame may hand over ends here, any other goes on to where the engine tells the main
    // frame's loads apart. The view never shows it.
    if (MossGridDesktopHandOff::schemeKind(url) == MossGridDesktopHandOffKind::none) return {Answer::cancel, false};
    return {Answer::allow, false};
}

MossGridNavigationResponseDecision decideResponse(const MossGridNavigationResponseFacts& facts) {
    if (facts.url && MossGridNavigationPolicy::blocksTestSpace(*facts.url)) {
        return {Answer::cancel, MossGridNavigationPolicy::shouldReturnHome(facts.lastCommittedURL, facts.isMainFrame),
                false};
    }
    const bool httpError = facts.httpStatus && *facts.httpStatus >= firstHttpErrorStatus;
    if (facts.url && !staysInWebView(*facts.url)) {
        // Another site never shows in the view; where the main frame was going goes to the desktop.
        const auto handOff = facts.isMainFrame ? MossGridDesktopHandOff::mainFrameDestination(*facts.url)
                                               : MossGridDesktopHandOffKind::none;
        return {Answer::cancel, false, false, handOff};
    }
    return {facts.canShowMIMEType ? Answer::allow : Answer::download, false, httpError};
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

} // namespace mossgrid::MossGridNavigationDecisions
