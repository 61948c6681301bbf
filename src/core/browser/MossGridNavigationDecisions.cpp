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

bool mayOpenExternally(const MossGridUrl& url) {
    static constexpr std::array<std::string_view, 8> fileSchemes{"file", "smb",  "sftp", "ftp",
                                                                 "dav",  "davs", "afp",  "nfs"};
    const std::string scheme = asciiLowercased(url.scheme());
    return std::find(fileSchemes.begin(), fileSchemes.end(), scheme) == fileSchemes.end();
}

bool staysInWebView(const MossGridUrl& url) {
    if (url.host()) return MossGridNavigationPolicy::isMossGridHost(*url.host());
    return isHostlessInPageScheme(url);
}

MossGridNavigationActionDecision decideAction(const MossGridNavigationActionFacts& facts) {
    if (!facts.url) return {};
    const MossGridUrl& url = *facts.url;
    if (MossGridNavigationPolicy::blocksTestSpace(url)) {
        const bool mainFrame = facts.target == MossGridNavigationTarget::mainFrame;
        return {Answer::cancel, false, MossGridNavigationPolicy::shouldReturnHome(facts.sourceFrameURL, mainFrame)};
    }
    if (staysInWebView(url)) return {allowOrDownload(facts.shouldPerformDownload), false, false};
    // Leaving the service: only a top-level navigation reaches the desktop; a subframe that
    // tries to load another site is simply cancelled.
    const bool topLevel = facts.target != MossGridNavigationTarget::subframe;
    return {Answer::cancel, topLevel && mayOpenExternally(url), false};
}

MossGridNavigationResponseDecision decideResponse(const MossGridNavigationResponseFacts& facts) {
    if (facts.url && MossGridNavigationPolicy::blocksTestSpace(*facts.url)) {
        return {Answer::cancel, MossGridNavigationPolicy::shouldReturnHome(facts.lastCommittedURL, facts.isMainFrame),
                false};
    }
    const bool httpError = facts.httpStatus && *facts.httpStatus >= firstHttpErrorStatus;
    return {facts.canShowMIMEType ? Answer::allow : Answer::download, false, httpError};
}

MossGridNewWindowDecision decideNewWindow(const std::optional<MossGridUrl>& url) {
    if (!url || MossGridNavigationPolicy::blocksTestSpace(*url)) return MossGridNewWindowDecision::ignore;
    if (staysInWebView(*url)) return MossGridNewWindowDecision::loadInThisView;
    return mayOpenExternally(*url) ? MossGridNewWindowDecision::openExternally : MossGridNewWindowDecision::ignore;
}

} // namespace mossgrid::MossGridNavigationDecisions
