/*
 * Tests the pure functions of MossGridNavigationDecisions: decideAction, decideResponse,
 * decideFailedMainFrameLoad, decideNewWindow, showsInMainView, requesterOrigin and admitsDownload.
 * Each test builds fact structs from table rows, with addresses written with H for the service
 * host and expanded by the url helper. Together the tables pin the path of a navigation. The
 * action decides what may go on and what ends at once. The response, or the main frame's failed
 * load, decides what the view shows and what is handed to the desktop. Downloads are admitted from
 * the page's own origin, or from the service with the user acting.
 */
#include "browser/MossGridNavigationDecisions.h"
#include "browser/MossGridNavigationPolicy.h"
#include "browser/MossGridNotificationPermissions.h"

#include <gtest/gtest.h>

#include <string>

namespace mossgrid {
namespace {

using Answer = MossGridNavigationPolicyAnswer;
using Target = MossGridNavigationTarget;
namespace Decisions = MossGridNavigationDecisions;

// "H" in a case text stands for the service host of the build.
std::optional<MossGridUrl> url(const char* text) {
    // A null text means the fact has no address and gives an empty optional.
    if (!text) return std::nullopt;
    std::string written = text;
    // Only the first upper-case H is replaced, so it must be the host in every case text. "evilH"
    // becomes a look-alike host that ends with the service host's name. "H.example.com" puts the
    // host in front of another domain.
    if (const auto at = written.find('H'); at != std::string::npos) {
        written.replace(at, 1, MossGridNavigationPolicy::serviceHost());
    }
    // A failed parse records a test failure showing the expanded text, but still returns the empty
    // optional.
    auto parsed = MossGridUrl::parseLenient(written);
    EXPECT_TRUE(parsed) << written;
    return parsed;
}

struct ActionCase {
    const char* name;
    const char* address;
    // The frame the navigation is guessed to target.
    Target target;
    // The main frame's committed page at the time of the action, or none.
    const char* source;
    // Whether the action is marked as a download.
    bool download;
    // The expected answer and flag. The flag is set in these rows only for the test space opened
    // in the main frame from the login page or from no page.
    MossGridNavigationActionDecision expected;
    // Without the user's action, when that changes the answer.
    std::optional<MossGridNavigationActionDecision> withoutGesture = std::nullopt;
};

// Each row is decided twice: once with the user's action and once without it. Rows that give no
// withoutGesture answer must decide the same both times.
TEST(MossGridNavigationDecisions, DecidesNavigationActions) {
    const Answer allow = Answer::allow;
    const Answer cancel = Answer::cancel;
    // Other sites and plain http stay allowed at the action and are decided later. Subdomains pass
    // with any scheme, port or letter case. Mounted file systems and script addresses are
    // cancelled whatever the gesture.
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
        // Another application's address goes on only from a user's action: a frame moving the
        // page by itself looks like the page moving itself.
        {"mail link",
         "mailto:support@example.com",
         Target::mainFrame,
         nullptr,
         false,
         {allow, false},
         {{cancel, false}}},
        {"phone link", "tel:+33123456789", Target::mainFrame, nullptr, false, {allow, false}, {{cancel, false}}},
        {"custom scheme", "zoommtg:join?id=1", Target::subframe, nullptr, false, {allow, false}, {{cancel, false}}},
        {"custom scheme guessed the page",
         "zoommtg:join?id=1",
         Target::mainFrame,
         nullptr,
         false,
         {allow, false},
         {{cancel, false}}},
        {"plain http elsewhere", "http://example.com/", Target::mainFrame, nullptr, false, {allow, false}},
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
        // The fifth field is the user's gesture, set here. The sixth is the requester's referrer,
        // absent in this table.
        const MossGridNavigationActionFacts facts{url(row.address), row.target, url(row.source),
                                                  row.download,     true,       std::nullopt};
        EXPECT_EQ(Decisions::decideAction(facts), row.expected);
        // A copy, so that the second decision differs only in the gesture.
        MossGridNavigationActionFacts byItself = facts;
        byItself.userGesture = false;
        EXPECT_EQ(Decisions::decideAction(byItself), row.withoutGesture.value_or(row.expected));
    }
}

// Checks decideResponse. The third member of the expected decision is set from status 400 upward,
// but not at 399. What cannot be shown in the main frame is downloaded. The test space sets the
// second member only when nothing, a blank page or the login page was committed.
TEST(MossGridNavigationDecisions, DecidesNavigationResponses) {
    const struct {
        const char* name;
        const char* address;
        bool mainFrame;
        // Absent for addresses without a network response, such as data, blob and about.
        std::optional<int> status;
        bool canShow;
        // The main frame's committed page before this response.
        const char* lastCommitted;
        // Answer, two flags, then the optional desktop hand-off kind and a further flag. In these
        // rows that flag is set only when a frame's undisplayable content is refused.
        MossGridNavigationResponseDecision expected;
        // The referrer of the request. Most rows give none.
        const char* referrer = nullptr;
        // Only the frame-download rows set the user's gesture.
        bool userGesture = false;
    } cases[] = {
        {"ordinary page", "https://H/", true, 200, true, nullptr, {Answer::allow, false, false}},
        {"not found", "https://H/nope", true, 404, true, nullptr, {Answer::allow, false, true}},
        {"just below errors", "https://H/x", true, 399, true, nullptr, {Answer::allow, false, false}},
        {"first error status", "https://H/x", false, 400, true, nullptr, {Answer::allow, false, true}},
        {"data in a frame", "data:text/plain,x", false, std::nullopt, true, nullptr, {Answer::allow, false, false}},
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
        // Only the service over https, or a blank page, replaces the page, whoever asked.
        {"subdomain, main frame", "https://app.H/x", true, 200, true, "https://H/", {Answer::allow, false, false}},
        {"blank page", "about:blank", true, std::nullopt, true, "https://H/", {Answer::allow, false, false}},
        {"data page", "data:text/html,x", true, std::nullopt, true, "https://H/", {Answer::cancel, false, false}},
        {"blob page", "blob:https://H/0f2c", true, std::nullopt, true, "https://H/", {Answer::cancel, false, false}},
        {"opaque blob page", "blob:null/0f2c", true, std::nullopt, true, "https://H/", {Answer::cancel, false, false}},
        {"srcdoc page", "about:srcdoc", true, std::nullopt, true, "https://H/", {Answer::cancel, false, false}},
        {"local file page",
         "file:///etc/hosts",
         true,
         std::nullopt,
         true,
         "https://H/",
         {Answer::cancel, false, false}},
        {"plain http service page",
         "http://H/x",
         true,
         200,
         true,
         "https://H/",
         {Answer::cancel, false, false, MossGridDesktopHandOffKind::direct}},
        // What a frame cannot show is saved only for the service's origin and the user's action.
        {"frame's file, service asked, user acted",
         "https://H/f.zip",
         false,
         200,
         false,
         "https://H/x",
         {Answer::download, false, false},
         "https://H/x",
         true},
        {"frame's file, service asked by itself",
         "https://H/f.zip",
         false,
         200,
         false,
         "https://H/x",
         {Answer::cancel, false, false, MossGridDesktopHandOffKind::none, true},
         "https://H/x"},
        {"frame's file, subdomain asked, user acted",
         "https://app.H/f.zip",
         false,
         200,
         false,
         "https://H/x",
         {Answer::cancel, false, false, MossGridDesktopHandOffKind::none, true},
         "https://app.H/",
         true},
        {"frame's data, user acted",
         "data:application/x-unknown,x",
         false,
         std::nullopt,
         false,
         "https://H/x",
         {Answer::cancel, false, false, MossGridDesktopHandOffKind::none, true},
         nullptr,
         true},
        {"page's file by itself", "https://H/f.zip", true, 200, false, "https://H/x", {Answer::download, false, false}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The order is address, main frame, status, whether it can show, committed page, referrer,
        // then gesture.
        const MossGridNavigationResponseFacts facts{url(row.address), row.mainFrame,          row.status,
                                                    row.canShow,      url(row.lastCommitted), url(row.referrer),
                                                    row.userGesture};
        EXPECT_EQ(Decisions::decideResponse(facts), row.expected);
    }
}

// After a main frame's load fails, the address goes to the desktop only for the cannotShow and
// unreachable failures. Even then it goes only when the address leaves the service and the scheme
// is neither a mounted one nor missing. The cancelled and interrupted failures never hand off.
TEST(MossGridNavigationDecisions, AMainFrameLoadThatFailedOnItsWayOutGoesToTheDesktop) {
    using Kind = MossGridDesktopHandOffKind;
    const MossGridError cannotShow{"WebKitPolicyError", 101, "The URL can’t be shown", {}};
    const MossGridError unreachable{"WebKitNetworkError", 399, "Connexion impossible", {}};
    // Even a mail address is not handed off when its load was cancelled.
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
        // The service on another port and the test space both stay, so a failed service page never
        // goes to the desktop.
        EXPECT_EQ(Decisions::decideFailedMainFrameLoad(row.failure, url(row.address)), row.expected);
    }
}

// decideNewWindow never opens a second view. https service pages load in this view whatever the
// gesture. Anything leaving the service goes only with the engine's gesture and an unused press
// together. Blank, srcdoc, data, blob, script and file addresses are ignored.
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
        // The three fields are the address and two flags. Both must be true for the user-action
        // answer, and the next two calls clear one flag each.
        EXPECT_EQ(Decisions::decideNewWindow({url(row.address), true, true}), row.fromUserAction);
        EXPECT_EQ(Decisions::decideNewWindow({url(row.address), true, false}), row.otherwise);
        EXPECT_EQ(Decisions::decideNewWindow({url(row.address), false, true}), row.otherwise);
    }
}

// A main-frame move off the service goes on only when the requester, read from the referrer, has
// the committed page's origin. Port and host both count, while the referrer's path and query do
// not. With no referrer, nothing committed or a blank page, there is nothing to compare and the
// move goes on.
TEST(MossGridNavigationDecisions, NothingThatAnotherOriginAskedForLeaves) {
    const Answer allow = Answer::allow;
    const Answer cancel = Answer::cancel;
    const struct {
        const char* name;
        const char* address;
        const char* page;     // the main frame's committed page
        const char* referrer; // what the engine shows of the document that asked
        Answer expected;
    } rows[] = {
        {"the page's own move", "https://example.com/pay", "https://H/x", "https://H/", allow},
        {"the page's own move, full referrer", "https://example.com/pay", "https://H/x", "https://H/x?q=1", allow},
        {"a subdomain frame's move", "https://example.com/pay", "https://H/x", "https://app.H/", cancel},
        {"the move of a page of the subdomain", "https://example.com/pay", "https://app.H/x", "https://app.H/", allow},
        {"another port's frame", "https://example.com/pay", "https://H/x", "https://H:8443/", cancel},
        {"a frame's mail link, user acting", "mailto:a@example.com", "https://H/x", "https://app.H/", cancel},
        // Nothing to compare: the referrer was hidden, or nothing is committed yet.
        {"hidden referrer", "https://example.com/pay", "https://H/x", nullptr, allow},
        {"nothing committed", "https://example.com/pay", nullptr, "https://app.H/", allow},
        {"blank page", "https://example.com/pay", "about:blank", "https://app.H/", allow},
        // A frame of another origin loading the service stays in the view as before.
        {"a subdomain frame's service page", "https://H/y", "https://H/x", "https://app.H/", allow},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // No download, and the user's gesture is set. A subdomain frame's mail link is still
        // cancelled, so the gesture does not excuse another origin.
        const MossGridNavigationActionFacts facts{url(row.address), Target::mainFrame, url(row.page), false, true,
                                                  url(row.referrer)};
        EXPECT_EQ(Decisions::decideAction(facts).answer, row.expected);
    }
}

// Only https pages on the service host or a subdomain show, with any port and any letter case.
// Apart from those, only about:blank exactly shows. A query on it, srcdoc, wss and a file address
// naming the host do not.
TEST(MossGridNavigationDecisions, ShowsOnlyTheServiceOverHttpsOrABlankPageInTheMainView) {
    const struct {
        const char* address;
        bool shown;
    } rows[] = {
        {"https://H/", true},
        {"hTTPS://APP.H/x", true},
        {"https://a.b.H:8443/x", true},
        {"about:blank", true},
        {"http://H/", false},
        {"https://evilH/", false},
        {"https://H.example.com/", false},
        {"about:srcdoc", false},
        {"about:blank?x", false},
        {"data:text/html,x", false},
        {"blob:https://H/0f2c", false},
        {"file:///etc/hosts", false},
        {"file://H/etc/hosts", false},
        {"javascript:alert(1)", false},
        {"wss://H/", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        // Every address in this table must parse, since the result is dereferenced.
        EXPECT_EQ(Decisions::showsInMainView(*url(row.address)), row.shown);
    }
}

TEST(MossGridNavigationDecisions, ReadsTheRequestersOriginFromABlobAddressOrElseTheReferrer) {
    const struct {
        const char* name;
        const char* request;
        const char* referrer;
        std::optional<std::string> expected;
    } rows[] = {
        {"blob of a subdomain", "blob:https://app.H/0f2c", "https://H/",
         "https://app." + MossGridNavigationPolicy::serviceHost()},
        {"blob of a port", "blob:https://H:8443/0f2c", nullptr,
         "https://" + MossGridNavigationPolicy::serviceHost() + ":8443"},
        {"opaque blob", "blob:null/0f2c", nullptr, "null"},
        {"blob of a file", "blob:file:///0f2c", nullptr, "null"},
        {"referrer's origin", "https://example.com/x", "https://APP.H:443/page?q=1",
         "https://app." + MossGridNavigationPolicy::serviceHost()},
        {"no referrer", "https://example.com/x", nullptr, std::nullopt},
        {"data address", "data:text/plain,x", nullptr, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Decisions::requesterOrigin(url(row.request), url(row.referrer)), row.expected);
    }
}

// The main frame's downloads always pass. A frame's download passes only for the service origin
// with the user acting. When the engine does not name the frame, the requester must have the
// page's origin, and a hidden requester passes only with the user.
TEST(MossGridNavigationDecisions, AdmitsDownloadsFromThePageOrFromTheServiceWithTheUser) {
    // The service origin as the notification policy writes it, compared here with requester
    // origins.
    const std::string service = MossGridNotificationPolicy::serviceOrigin();
    const std::string subdomain = "https://app." + MossGridNavigationPolicy::serviceHost();
    const struct {
        const char* name;
        std::optional<bool> mainFrame;
        std::optional<std::string> requester;
        bool byUser;
        bool byItself;
    } rows[] = {
        {"main frame", true, std::nullopt, true, true},
        {"main frame, other requester", true, subdomain, true, true},
        {"frame of the service", false, service, true, false},
        {"frame of a subdomain", false, subdomain, false, false},
        {"opaque frame", false, "null", false, false},
        {"frame, requester unknown", false, std::nullopt, false, false},
        // The engine started it from a link's download attribute and does not name the frame.
        {"link of the page's origin", std::nullopt, service, true, true},
        {"link of a subdomain", std::nullopt, subdomain, false, false},
        {"link of an opaque origin", std::nullopt, "null", false, false},
        {"link whose origin the engine hides", std::nullopt, std::nullopt, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool byUser : {true, false}) {
            // Every row's page is the service's own, so each requester is compared with the
            // service origin.
            const MossGridDownloadFacts facts{row.mainFrame, byUser, row.requester, url("https://H/page")};
            EXPECT_EQ(Decisions::admitsDownload(facts), byUser ? row.byUser : row.byItself) << byUser;
        }
    }
    // A page of a subdomain downloads what its own origin asks for.
    EXPECT_TRUE(Decisions::admitsDownload({std::nullopt, false, subdomain, url("https://app.H/page")}));
}

} // namespace
} // namespace mossgrid
