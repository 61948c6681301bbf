// What the journal keeps of secrets that pages send through the real diagnostics channel: the
// collector's reports of the page's and its frames' errors, and events the page posts itself.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mossgrid::e2e {
namespace {

using Json = nlohmann::json;

// Loads a page whose errors, and whose frames' errors, reach the journal through the diagnostics
// channel, then posts one event of its own from the page. SetUp records the journal's size first,
// so eventWith looks only at events added since then. eventWith polls until an event of the given
// kind, with the fragment in its message, has been journalled. For each row, the test checks that
// every secret's name is followed by the mask text and that no secret value appears anywhere in
// the event.
class MossGridJournalMaskingTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = MossGridBrowserController::create();
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
        // Events journalled before this test are ignored, because every search starts from this
        // index.
        journalStart = journal().size();
    }
    void TearDown() override {
        window.reset();
        controller.reset();
    }

    // Waits until an event of the kind whose message holds the fragment is journalled.
    Json eventWith(const std::string& kind, const std::string& fragment) {
        Json found;
        // runUntil repeats the scan until it returns true or gives up; events whose message lacks
        // the fragment are skipped, so the first match in journal order is the one returned.
        const bool arrived = runUntil([&] {
            for (const auto& event : journalSince(journalStart, kind)) {
                if (event.value("message", "").find(fragment) == std::string::npos) continue;
                found = event;
                return true;
            }
            return false;
        });
        // On timeout the failure lists every event journalled since the start, and found stays a
        // null Json, so the row's checks for masked names then fail as well.
        EXPECT_TRUE(arrived) << kind << " with " << fragment << " in " << Json(journalSince(journalStart)).dump(1);
        return found;
    }

    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
    std::size_t journalStart = 0;
};

TEST_F(MossGridJournalMaskingTest, SecretsUnderCamelCaseNamesAreMaskedWhicheverDoorTheyCameThrough) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/diag/camel-secrets.html"));
    // The page's own event, its fields as a page would fill them.
    ASSERT_TRUE(evaluate(*controller->webView(), R"(
        window.webkit.messageHandlers.mossGridDiagnostics.postMessage({
            kind: "page-event",
            message: "envoi refreshToken=rt-8888",
            stack: "at save (https://mossgrid.test/app.js:1:2)\nctx clientSecret: 'cs 9999'",
            method: "POST privateKey=pk-1010"});
        true)")
                    .ok());
    // Each row pairs a kind and a fragment that pick out one report with the names that must
    // appear masked and the values that must not appear at all; the last row is the event posted
    // above.
    const struct {
        const char* kind;
        const char* fragment;
        std::vector<std::string> masked;
        std::vector<std::string> secrets;
    } rows[] = {
        {"javascript-error",
         "échec",
         {"userPassword", "newPassword", "currentPassword"},
         {"up-1111", "np-2222", "cp 3333"}},
        {"unhandled-rejection", "rejet", {"sessionToken", "apiToken"}, {"st-4444", "at 5555"}},
        {"javascript-error", "cadre", {"oauthAccessToken", "userApiKey"}, {"oa-6666", "ua-7777"}},
        {"page-event", "envoi", {"refreshToken", "clientSecret", "privateKey"}, {"rt-8888", "cs 9999", "pk-1010"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fragment);
        const Json event = eventWith(row.kind, row.fragment);
        // Searching the whole dump covers message, stack and method alike, so a secret is caught
        // whichever field carried it.
        const std::string text = event.dump();
        for (const auto& name : row.masked)
            EXPECT_NE(text.find(name + "=[masqué]"), std::string::npos) << name << " in " << text;
        for (const auto& secret : row.secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
}

} // namespace
} // namespace mossgrid::e2e
