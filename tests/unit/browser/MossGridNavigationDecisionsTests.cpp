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
    auto parsed = MossGridUrl::parse(written);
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
    const ActionCase cases[] = {
        {"no address", nullptr, Target::mainFrame, nullptr, false, {Answer::cancel, false, false}},
        {"service page", "https://H/dossiers", Target::mainFrame, nullptr, false, {Answer::allow, false, false}},
        {"service download",
         "https://H/export.csv",
         Target::mainFrame,
         nullptr,
         true,
         {Answer::download, false, false}},
        {"subdomain, any scheme",
         "http://APP.H:8080/x",
         Target::subframe,
         nullptr,
         false,
         {Answer::allow, false, false}},
        {"data address", "data:text/plain,hi", Target::mainFrame, nullptr, false, {Answer::allow, false, false}},
        {"blob address", "BLOB:https://H/1234", Target::mainFrame, nullptr, true, {Answer::download, false, false}},
        {"about blank", "about:blank", Target::subframe, nullptr, false, {Answer::allow, false, false}},
        {"other site", "https://example.com/", Target::mainFrame, nullptr, false, {Answer::cancel, true, false}},
        {"other site, new window",
         "https://example.com/",
         Target::newWindow,
         nullptr,
         false,
         {Answer::cancel, true, false}},
        {"other site in a subframe",
         "https://example.com/",
         Target::subframe,
         nullptr,
         false,
         {Answer::cancel, false, false}},
        {"mail link", "mailto:support@example.com", Target::mainFrame, nullptr, false, {Answer::cancel, true, false}},
        {"look-alike host", "https://evilH/", Target::mainFrame, nullptr, false, {Answer::cancel, true, false}},
        {"test space from login",
         "https://H/test",
         Target::mainFrame,
         "https://H/login.html",
         false,
         {Answer::cancel, false, true}},
        {"test space from no page", "https://H/test", Target::mainFrame, nullptr, false, {Answer::cancel, false, true}},
        {"test space from another page",
         "https://H/test",
         Target::mainFrame,
         "https://H/dossiers",
         false,
         {Answer::cancel, false, false}},
        {"test space in a subframe",
         "https://H/test",
         Target::subframe,
         "https://H/login.html",
         false,
         {Answer::cancel, false, false}},
        {"test space, new window",
         "https://H/Test/x",
         Target::newWindow,
         "https://H/login.html",
         false,
         {Answer::cancel, false, false}},
        // File addresses never leave the application.
        {"local file", "file:///etc/passwd", Target::mainFrame, nullptr, false, {Answer::cancel, false, false}},
        {"network share", "SMB://server/share", Target::newWindow, nullptr, false, {Answer::cancel, false, false}},
        {"sftp", "sftp://host/x", Target::mainFrame, nullptr, false, {Answer::cancel, false, false}},
        {"ftp", "ftp://host/x", Target::mainFrame, nullptr, false, {Answer::cancel, false, false}},
        {"webdav", "davs://host/x", Target::mainFrame, nullptr, false, {Answer::cancel, false, false}},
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
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const MossGridNavigationResponseFacts facts{url(row.address), row.mainFrame, row.status, row.canShow,
                                                    url(row.lastCommitted)};
        EXPECT_EQ(Decisions::decideResponse(facts), row.expected);
    }
}

TEST(MossGridNavigationDecisions, NeverOpensANewWebViewForAPage) {
    using Decision = MossGridNewWindowDecision;
    const struct {
        const char* address;
        Decision expected;
    } cases[] = {
        {nullptr, Decision::ignore},
        {"https://H/test", Decision::ignore},
        {"https://H/dossiers", Decision::loadInThisView},
        {"https://app.H/x", Decision::loadInThisView},
        {"about:blank", Decision::loadInThisView},
        {"data:text/html,x", Decision::loadInThisView},
        {"https://example.com/", Decision::openExternally},
        {"mailto:a@example.com", Decision::openExternally},
        {"file:///home/user/x.pdf", Decision::ignore},
        {"nfs://host/x", Decision::ignore},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.address ? row.address : "(none)");
        EXPECT_EQ(Decisions::decideNewWindow(url(row.address)), row.expected);
    }
}

} // namespace
} // namespace mossgrid
