#include "browser/MossGridNavigationDecisions.h"
#include "browser/MossGridNavigationPolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace mossgrid {
namespace {

using Answer = MossGridNavigationPolicyAnswer;
using Target = MossGridNavigationTarget;
namespace Decisions = MossGridNavigationDecisions;

// "H" in a case text stands for the service host of the build.
std::optional<MossGridUrl> url(const char* text) {
    if (!text) return std::nullopt;
    std::string written = text;
    if (const auto at = written.find('H'); at != std::string::npos) {
        written.replace(at, 1, MossGridNavigationPolicy::serviceHost());
    }
    auto parsed = MossGridUrl::parseLenient(written);
    EXPECT_TRUE(parsed) << written;
    return parsed;
}

struct ActionCase {
    const char* name;
    const char* address;
    Target target;
    const char* source;
    bool download;
    MossGridNavigationActionDecision expected;
};

TEST(MossGridNavigationDecisions, DecidesNavigationActions) {
    const Answer allow = Answer::allow;
    const Answer cancel = Answer::cancel;
    const ActionCase cases[] = {
        {"no address", nullptr, Target::mainFrame, nullptr, false, {cancel, false}},
        {"service page", "https://H/dossiers", Target::mainFrame, nullptr, false, {allow, false}},
        {"service download", "https://H/export.csv", Target::mainFrame, nullptr, true, {Answer::download, false}},
        {"subdomain, any scheme", "http://APP.H:8080/x", Target::subframe, nullptr, false, {allow, false}},
        {"data address", "data:text/plain,hi", Target::mainFrame, nullptr, false, {allow, false}},
        {"blob address", "BLOB:https://H/1234", Target::mainFrame, nullptr, true, {Answer::download, false}},
        {"about blank", "about:blank", Target::subframe, nullptr, false, {allow, false}},
        // Leaving the service: the frame is only guessed at the action, so the address goes on
        // to the response or the failure of the main frame's load, where the engine knows it.
        {"other site", "https://example.com/", Target::mainFrame, nullptr, false, {allow, false}},
        {"other site guessed a subframe", "https://example.com/", Target::subframe, nullptr, false, {allow, false}},
        {"other site, new window", "https://example.com/", Target::newWindow, nullptr, false, {allow, false}},
        {"mail link", "mailto:support@example.com", Target::mainFrame, nullptr, false, {allow, false}},
        {"custom scheme", "zoommtg:join?id=1", Target::subframe, nullptr, false, {allow, false}},
        {"look-alike host", "https://evilH/", Target::mainFrame, nullptr, false, {allow, false}},
        {"test space from login", "https://H/test", Target::mainFrame, "https://H/login.html", false, {cancel, true}},
        {"test space from no page", "https://H/test", Target::mainFrame, nullptr, false, {cancel, true}},
        {"test space from another page",
         "https://H/test",
         Target::mainFrame,
         "https://H/dossiers",
         false,
         {cancel, false}},
        {"test space in a subframe",
         "https://H/test",
         Target::subframe,
         "https://H/login.html",
         false,
         {cancel, false}},
        {"test space, new window",
         "https://H/Test/x",
         Target::newWindow,
         "https://H/login.html",
         false,
         {cancel, false}},
        // Addresses that no frame may hand to the desktop end at the action.
        {"local file", "file:///etc/passwd", Target::mainFrame, nullptr, false, {cancel, false}},
        {"network share", "SMB://server/share", Target::mainFrame, nullptr, false, {cancel, false}},
        {"sftp", "sftp://host/x", Target::mainFrame, nullptr, false, {cancel, false}},
        {"ftp", "ftp://host/x", Target::mainFrame, nullptr, false, {cancel, false}},
        {"webdav", "davs://host/x", Target::mainFrame, nullptr, false, {cancel, false}},
        {"script", "javascript:alert(1)", Target::mainFrame, nullptr, false, {cancel, false}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const MossGridNavigationActionFacts facts{url(row.address), row.target, url(row.source), row.download};
        EXPECT_EQ(Decisions::decideAction(facts), row.expected);
    }
}

TEST(MossGridNavigationDecisions, DecidesNavigationResponses) {
    const struct {
        const char* name;
        const char* address;
        bool mainFrame;
        std::optional<int> status;
        bool canShow;
        const char* lastCommitted;
        MossGridNavigationResponseDecision expected;
    } cases[] = {
        {"ordinary page", "https://H/", true, 200, true, nullptr, {Answer::allow, false, false}},
        {"not found", "https://H/nope", true, 404, true, nullptr, {Answer::allow, false, true}},
        {"just below errors", "https://H/x", true, 399, true, nullptr, {Answer::allow, false, false}},
        {"first error status", "https://H/x", false, 400, true, nullptr, {Answer::allow, false, true}},
        {"not HTTP", "data:text/plain,x", true, std::nullopt, true, nullptr, {Answer::allow, false, false}},
        {"undisplayable", "https://H/f.zip", true, 200, false, nullptr, {Answer::download, false, false}},
        {"undisplayable error", "https://H/f.zip", true, 500, false, nullptr, {Answer::download, false, true}},
        {"no address", nullptr, true, 200, true, nullptr, {Answer::allow, false, false}},
        {"redirect to test from nothing", "https://H/test", true, 200, true, nullptr, {Answer::cancel, true, false}},
        {"redirect to test from blank",
         "https://H/test",
         true,
         200,
         true,
         "about:blank",
         {Answer::cancel, true, false}},
        {"redirect to test from login",
         "https://H/test",
         true,
         302,
         true,
         "https://H/login.html",
         {Answer::cancel, true, false}},
        {"redirect to test from a page",
         "https://H/test",
         true,
         404,
         true,
         "https://H/x",
         {Answer::cancel, false, false}},
        {"test in a subframe", "https://H/test", false, 200, true, nullptr, {Answer::cancel, false, false}},
        // Another site never shows; only the main frame's destination goes to the desktop.
        {"other site, main frame",
         "https://example.com/pay",
         true,
         200,
         true,
         "https://H/x",
         {Answer::cancel, false, false, MossGridDesktopHandOffKind::direct}},
        {"other site, error status",
         "http://example.com/",
         true,
         500,
         true,
         nullptr,
         {Answer::cancel, false, false, MossGridDesktopHandOffKind::direct}},
        {"other site, subframe", "https://example.com/", false, 200, true, nullptr, {Answer::cancel, false, false}},
        {"look-alike host, subframe", "https://evilH/", false, 200, false, nullptr, {Answer::cancel, false, false}},
        {"subdomain, subframe", "https://app.H/x", false, 200, true, nullptr, {Answer::allow, false, false}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const MossGridNavigationResponseFacts facts{url(row.address), row.mainFrame, row.status, row.canShow,
                                                    url(row.lastCommitted)};
        EXPECT_EQ(Decisions::decideResponse(facts), row.expected);
    }
}

TEST(MossGridNavigationDecisions, AMainFrameLoadThatFailedOnItsWayOutGoesToTheDesktop) {
    using Kind = MossGridDesktopHandOffKind;
    const MossGridError cannotShow{"WebKitPolicyError", 101, "The URL can’t be shown", {}};
    const MossGridError unreachable{"WebKitNetworkError", 399, "Connexion impossible", {}};
    const MossGridError cancelled{std::string(NSURLErrorDomain), NSURLErrorCancelled, "", {}};
    const MossGridError interrupted{
        std::string(WebKitErrorDomain), WebKitErrorFrameLoadInterruptedByPolicyChange, "", {}};
    const struct {
        const char* name;
        const MossGridError& failure;
        const char* address;
        Kind expected;
    } rows[] = {
        {"mail link", cannotShow, "mailto:a@example.com", Kind::direct},
        {"phone link", cannotShow, "tel:+33123456789", Kind::direct},
        {"application scheme", cannotShow, "zoommtg:join?id=1", Kind::confirmFirst},
        {"other site unreachable", unreachable, "https://example.com/pay", Kind::direct},
        {"mounted file system", cannotShow, "trash:///", Kind::none},
        {"service page unreachable", unreachable, "https://H:8444/", Kind::none},
        {"test space", unreachable, "https://H/test/x", Kind::none},
        {"cancelled", cancelled, "mailto:a@example.com", Kind::none},
        {"refused at its response", interrupted, "https://example.com/", Kind::none},
        {"no address", cannotShow, nullptr, Kind::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Decisions::decideFailedMainFrameLoad(row.failure, url(row.address)), row.expected);
    }
}

TEST(MossGridNavigationDecisions, NeverOpensANewWebViewForAPage) {
    using Decision = MossGridNewWindowDecision;
    const struct {
        const char* address;
        Decision fromUserAction; // the engine's gesture and an unused press on the view
        Decision otherwise;      // no gesture, or no press left
    } cases[] = {
        {nullptr, Decision::ignore, Decision::ignore},
        {"https://H/test", Decision::ignore, Decision::ignore},
        {"https://H/dossiers", Decision::loadInThisView, Decision::loadInThisView},
        {"https://app.H/x?f={a}", Decision::loadInThisView, Decision::loadInThisView},
        // Only https service pages replace the page.
        {"http://H/dossiers", Decision::openExternally, Decision::ignore},
        {"about:blank", Decision::ignore, Decision::ignore},
        {"about:srcdoc", Decision::ignore, Decision::ignore},
        {"data:text/html;base64,PGgxPkZhdXg8L2gxPg==", Decision::ignore, Decision::ignore},
        {"blob:https://H/0f2c", Decision::ignore, Decision::ignore},
        {"javascript:alert(1)", Decision::ignore, Decision::ignore},
        {"file://H/home/user/x.html", Decision::ignore, Decision::ignore},
        {"file:///home/user/x.pdf", Decision::ignore, Decision::ignore},
        {"nfs://host/x", Decision::ignore, Decision::ignore},
        {"https://example.com/", Decision::openExternally, Decision::ignore},
        {"mailto:a@example.com", Decision::openExternally, Decision::ignore},
        {"tel:+33123456789", Decision::openExternally, Decision::ignore},
        {"zoommtg:join?id=1", Decision::confirmThenOpen, Decision::ignore},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.address ? row.address : "(none)");
        EXPECT_EQ(Decisions::decideNewWindow({url(row.address), true, true}), row.fromUserAction);
        EXPECT_EQ(Decisions::decideNewWindow({url(row.address), true, false}), row.otherwise);
        EXPECT_EQ(Decisions::decideNewWindow({url(row.address), false, true}), row.otherwise);
    }
}

} // namespace
} // namespace mossgrid
