// Staying on the service: navigation decisions, load failures, the end of the content process
// and the page's diagnostics, on the real engine against the fixture service.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"
#include "engine/MossGridWebKitEngine.h"

#include "diagnostics/MossGridDiagnosticsBridge.h"
#include "diagnostics/MossGridDiagnosticsStore.h"
#include "support/MossGridBundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace mossgrid::e2e {
namespace {

using Json = nlohmann::json;

// Gives each controller test a fresh controller shown in a window. Every address handed to the
// desktop opener is recorded in opened, and every decided navigation address in decided. The
// journal length is noted so journalSince sees only this test's entries.
class MossGridNavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing the server's request log first makes every requestsFor count in the test start
        // from zero.
        fixtureServer().clearRequests();
        controller = MossGridBrowserController::create();
        controller->setDesktopOpener([this](const MossGridUrl& url) { opened.push_back(url.absoluteString()); });
        // A decision that has no address is stored as an empty string, so decided keeps exactly
        // one entry per decision.
        controller->onNavigationDecided([this](const std::optional<MossGridUrl>& url, MossGridNavigationPolicyAnswer) {
            decided.push_back(url ? url->absoluteString() : std::string());
        });
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
        // This is taken last, after the controller exists, so entries written while it is created
        // are not counted.
        journalStart = journal().size();
    }
    void TearDown() override {
        // The window goes before the controller whose view and toolbar it shows.
        window.reset();
        controller.reset();
        // This list must name every path a test registers with handle; otherwise that handler
        // would keep answering in later tests.
        for (const char* path : {"/login.html", "/go-test", "/export.bin", "/cut.html", "/hang.html"})
            fixtureServer().removeHandler(path);
    }

    // Returns an empty string while the view has no address, so EXPECT_EQ can compare it before
    // the first commit.
    std::string address() const {
        const auto url = controller->webView()->url();
        return url ? url->absoluteString() : std::string();
    }
    // Clicks a link of the page from script: a link navigation, as a user's click would be.
    void click(const std::string& id) {
        // If the id is missing, getElementById returns null and calling click throws, so ok()
        // fails. The trailing true gives evaluate a value to return.
        ASSERT_TRUE(evaluate(*controller->webView(), "document.getElementById('" + id + "').click(); true").ok());
    }
    // Waits until the navigation to the address that the page started has been decided, and the
    // view has stopped loading whatever the decision started or ended.
    void settle(const std::string& decidedAddress) {
        // Both conditions are needed. The decision can be recorded while the load it allowed or
        // ended is still running, and isLoading is already false before the click's navigation has
        // begun. On timeout the message lists every decided address.
        ASSERT_TRUE(runUntil([&] {
            return std::find(decided.begin(), decided.end(), decidedAddress) != decided.end() &&
                   !controller->webView()->isLoading();
        })) << decidedAddress
            << " not among " << ::testing::PrintToString(decided);
    }

    std::vector<std::string> opened;
    std::vector<std::string> decided;
    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
    std::size_t journalStart = 0;
};

TEST_F(MossGridNavigationTest, LinksToOtherSitesGoToTheDesktopAndThePageStays) {
    // One address a second reaches the desktop; this clock lets a second pass between clicks.
    auto now = std::chrono::steady_clock::time_point{};
    // With this clock, the one-a-second limit depends only on now and not on how fast the clicks
    // run.
    controller->setHandOffClockForTesting([&now] { return now; });
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/nav/links.html"));
    click("away");
    ASSERT_TRUE(runUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], "https://other.test/away.html");
    // The engine knows the main frame only at the response: the other site was asked, and its
    // answer never shown.
    EXPECT_EQ(fixtureServer().requestsFor("/away.html").size(), 1u);
    // Without this step, the mail link's hand-off would fall in the same second as the first one
    // and be held back.
    now += std::chrono::seconds(1);
    click("mail");
    ASSERT_TRUE(runUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1], "mailto:support@example.com");
    // A file address never leaves the application: the next link's address is the next to go.
    now += std::chrono::seconds(1);
    click("file");
    click("away");
    // Had the file link reached the opener, opened[2] would hold its address, or the limit would
    // have held back the away link; either way this check fails.
    ASSERT_TRUE(runUntil([&] { return opened.size() == 3; }));
    EXPECT_EQ(opened[2], "https://other.test/away.html");
    // The load that the other site's answer ended is over before the next one starts.
    settle("https://other.test/away.html");
    // The view never left the page, though the other site was asked and a hand-off happened.
    EXPECT_EQ(address(), "https://mossgrid.test/nav/links.html");
    EXPECT_FALSE(controller->isErrorViewVisible());

    // The service's subdomains load in the view.
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { click("sub"); }));
    EXPECT_EQ(address(), "https://app.mossgrid.test/nav/sub.html");
}

TEST_F(MossGridNavigationTest, TheTestSpaceSendsHomeOnlyFromTheLoginPage) {
    // The login page is served with a link into the test space, so the same link id exists on both
    // pages.
    fixtureServer().handle("/login.html", [](const MossGridFixtureRequest&) {
        MossGridFixtureResponse response;
        response.body = "<!doctype html><title>Connexion</title><a id='test' href='/test/x'>t</a>";
        return response;
    });
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/nav/links.html"));
    click("test");
    // From an ordinary page, the view stays put. The decided address is the one the test link of
    // links.html points to.
    settle("https://mossgrid.test/test/tableau.html");
    EXPECT_EQ(address(), "https://mossgrid.test/nav/links.html");

    // Even with a query after its path, the page counts as the login page, as the home address
    // checked below shows.
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/login.html?next=1"));
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { click("test"); }));
    EXPECT_EQ(address(), "https://mossgrid.test/");
    // Neither test address reached the server: the navigation was sent home before any request for
    // it.
    EXPECT_TRUE(fixtureServer().requestsFor("/test/x").empty());
    EXPECT_TRUE(fixtureServer().requestsFor("/test/tableau.html").empty());
}

TEST_F(MossGridNavigationTest, ARedirectIntoTheTestSpaceIsCancelled) {
    fixtureServer().handle("/go-test", [](const MossGridFixtureRequest&) {
        // The redirect targets an upper-case path, so the cancellation below shows the test space
        // is recognised whatever the case of its letters.
        return MossGridFixtureResponse::redirect("https://mossgrid.test/TEST/secret.html");
    });
    // From an ordinary page the browser stays where it was, without an error.
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/nav/links.html"));
    controller->webView()->load({*MossGridUrl::parse("https://mossgrid.test/go-test")});
    // The decision reports the redirect's target, not /go-test, so settle waits on that address.
    settle("https://mossgrid.test/TEST/secret.html");
    EXPECT_EQ(address(), "https://mossgrid.test/nav/links.html");
    EXPECT_FALSE(controller->isErrorViewVisible());
    EXPECT_TRUE(fixtureServer().requestsFor("/TEST/secret.html").empty());
    // A cancelled redirect leaves no navigation entry in the journal.
    EXPECT_TRUE(journalSince(journalStart, "navigation").empty());

    // From nothing, it goes home.
    auto fresh = MossGridBrowserController::create();
    // A second controller that has never committed a page, so the redirect has nowhere to stay.
    MossGridTestWindow freshWindow(fresh->view(), fresh->toolbar());
    ASSERT_TRUE(runUntil([&] {
        // The load is issued only while the view has no address, so polling stops reissuing it
        // once the navigation starts.
        if (!fresh->webView()->url()) fresh->webView()->load({*MossGridUrl::parse("https://mossgrid.test/go-test")});
        // lastCommittedURL exists only after a commit, so the loop ends on the page the view
        // finally lands on.
        return fresh->lastCommittedURL().has_value() && !fresh->webView()->isLoading();
    }));
    EXPECT_EQ(fresh->lastCommittedURL()->absoluteString(), "https://mossgrid.test/");
}

TEST_F(MossGridNavigationTest, ASubframeToAnotherSiteIsCancelledWithoutOpeningAnything) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/nav/frame-away.html"));
    // The frame's request goes out (at the action the engine cannot tell the frame from the
    // page) and its answer is refused: the frame stays empty and nothing opens.
    ASSERT_TRUE(runUntil([] { return !fixtureServer().requestsFor("/nav/never-loaded.html").empty(); }));
    // The decision for the frame's address is awaited so the checks below run after its answer was
    // handled.
    settle("https://other.test/nav/never-loaded.html");
    EXPECT_TRUE(opened.empty());
    // The frame still shows about:blank, so the refused answer was never committed into it.
    EXPECT_EQ(evaluate(*controller->webView(), "frames[0].location.href").value(), "about:blank");
    EXPECT_EQ(address(), "https://mossgrid.test/nav/frame-away.html");
}

TEST_F(MossGridNavigationTest, AnHttpErrorIsDisplayedAndJournalled) {
    // A 404 answer still commits: the view keeps the address and no error view appears.
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/nav/absent.html"));
    EXPECT_EQ(address(), "https://mossgrid.test/nav/absent.html");
    EXPECT_FALSE(controller->isErrorViewVisible());
    const auto events = journalSince(journalStart, "navigation-http");
    // Exactly one entry, carrying the status, level, message and address of the page.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["status"], 404);
    EXPECT_EQ(events[0]["level"], "error");
    EXPECT_EQ(events[0]["message"], "Erreur HTTP à l’ouverture d’une page ou d’un document.");
    EXPECT_EQ(events[0]["url"], "https://mossgrid.test/nav/absent.html");
}

TEST_F(MossGridNavigationTest, AnAttachmentBecomesADownload) {
    fixtureServer().handle("/export.bin", [](const MossGridFixtureRequest&) {
        MossGridFixtureResponse response;
        response.contentType = "application/octet-stream";
        response.body = "0123456789";
        // The attachment disposition makes the engine treat the answer as a download rather than a
        // page.
        response.headers = {{"Content-Disposition", "attachment; filename=export.bin"}};
        return response;
    });
    std::vector<std::string> downloads;
    auto started =
        connectSignal(MossGridWebKitEngine::shared().networkSession(), "download-started",
                      [&](WebKitNetworkSession*, WebKitDownload* download) {
                          // The request's address is recorded, then the download is cancelled at
                          // once so that none stays running.
                          downloads.emplace_back(webkit_uri_request_get_uri(webkit_download_get_request(download)));
                          webkit_download_cancel(download);
                      });
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/nav/links.html"));
    // Navigating by script goes through the same decision as a link.
    ASSERT_TRUE(evaluate(*controller->webView(), "location.href = '/export.bin'; true").ok());
    ASSERT_TRUE(runUntil([&] { return !downloads.empty(); }));
    EXPECT_EQ(downloads[0], "https://mossgrid.test/export.bin");
    settle("https://mossgrid.test/export.bin");
    EXPECT_EQ(address(), "https://mossgrid.test/nav/links.html");
    EXPECT_FALSE(controller->isErrorViewVisible());
    // On failure, the whole journal since the test began is dumped to show what was written
    // instead.
    EXPECT_TRUE(journalSince(journalStart, "navigation").empty()) << Json(journalSince(journalStart)).dump(1);
}

TEST_F(MossGridNavigationTest, AFailedLoadShowsTheErrorViewAndIsJournalled) {
    // Nothing listens on this port in the test environment.
    controller->webView()->load({*MossGridUrl::parse("https://mossgrid.test:8444/")});
    ASSERT_TRUE(runUntil([&] { return controller->isErrorViewVisible(); }));
    // Only the first line of the message is fixed here; the rest carries the load's error text.
    EXPECT_TRUE(controller->errorMessageText().starts_with("Vérifie la connexion Internet, puis réessaie.\n"));
    const auto events = journalSince(journalStart, "navigation");
    // A single failed load gives a single navigation entry.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["level"], "error");

    // A new load hides it again.
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { controller->retryAfterError(); }));
    EXPECT_FALSE(controller->isErrorViewVisible());
}

TEST_F(MossGridNavigationTest, ALoadThatNeverFinishesIsStoppedShownAndJournalled) {
    // The service answers the headers and then nothing: without the watchdog the progress bar
    // would run for ever.
    fixtureServer().handle("/hang.html", [](const MossGridFixtureRequest&) {
        MossGridFixtureResponse response;
        response.body = std::string(4096, ' ');
        // After the headers, the server sends no body byte and keeps the connection open.
        response.holdAfterBodyBytes = 0;
        return response;
    });
    // A watchdog of one and a half seconds keeps the wait short.
    controller->setLoadTimeoutForTesting(1.5);
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/nav/links.html"));
    // The query carries the word secret so the journal check below can look for it.
    controller->webView()->load({*MossGridUrl::parse("https://mossgrid.test/hang.html?session=secret")});
    ASSERT_TRUE(runUntil([&] { return controller->isErrorViewVisible(); }));
    EXPECT_EQ(controller->errorMessageText(), "Vérifie la connexion Internet, puis réessaie.\nLa requête a expiré.");
    // Showing the error is not enough: the watchdog must also stop the load.
    EXPECT_TRUE(runUntil([&] { return !controller->webView()->isLoading(); }));
    const auto events = journalSince(journalStart, "navigation");
    ASSERT_EQ(events.size(), 1u) << Json(journalSince(journalStart)).dump(1);
    EXPECT_EQ(events[0]["level"], "error");
    // The timeout is journalled with the domain and code -1001, followed by the same text as the
    // view.
    EXPECT_EQ(events[0]["message"], "NSURLErrorDomain (-1001) : La requête a expiré.");
    // The journal keeps the address without its query.
    EXPECT_EQ(events[0]["url"].get<std::string>().find("secret"), std::string::npos) << events[0];
    // Releases the held connection so that it does not outlast the test.
    fixtureServer().resetHeldConnections();

    // A load that finishes in time is left alone, and the error view goes with the next load.
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/nav/links.html"));
    EXPECT_FALSE(controller->isErrorViewVisible());
    // The journal length after a load that finished in time; it must not grow once the watchdog
    // disarms.
    const auto finishedAt = journal().size();
    // The watchdog disarms on its own after a finished load, without firing.
    ASSERT_TRUE(runUntil([&] { return !controller->loadWatchdogArmedForTesting(); }));
    EXPECT_FALSE(controller->isErrorViewVisible());
    EXPECT_EQ(journal().size(), finishedAt);
}

TEST_F(MossGridNavigationTest, TheEndOfTheContentProcessShowsTheEngineErrorOnce) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/nav/links.html"));
    // Ends the content process directly, as a crash would.
    webkit_web_view_terminate_web_process(controller->webView()->webKitWebView());
    ASSERT_TRUE(runUntil([&] { return controller->isErrorViewVisible(); }));
    EXPECT_EQ(controller->errorMessageText(), "Vérifie la connexion Internet, puis réessaie.\n"
                                              "Le moteur d’affichage s’est arrêté. Réouvrez MossGrid avec Réessayer.");
    const auto events = journalSince(journalStart, "webkit-terminated");
    // One journal entry for the one termination, and it names the page that was shown.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["message"], "Le processus WebKit de MossGrid s’est arrêté.");
    EXPECT_EQ(events[0]["page"], "https://mossgrid.test/nav/links.html");
}

TEST_F(MossGridNavigationTest, TheCollectorReportsErrorsOfTheServiceFrames) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/diag/errors.html"));
    std::vector<Json> events;
    // True when any collected event has the kind and a message containing the fragment. value
    // gives an empty string for an event without a message.
    auto has = [&](const std::string& kind, const std::string& fragment) {
        return std::any_of(events.begin(), events.end(), [&](const Json& event) {
            return event["kind"] == kind && event.value("message", "").find(fragment) != std::string::npos;
        });
    };
    ASSERT_TRUE(runUntil([&] {
        // The journal is read again on each poll, as the frames' reports arrive over time.
        events = journalSince(journalStart);
        return has("javascript-error", "main-frame-failure") && has("unhandled-rejection", "main-frame-rejection") &&
               has("javascript-error", "same-site-frame-failure") &&
               has("unhandled-rejection", "same-site-frame-rejection");
    })) << Json(events).dump(1);
    // Every script error carries a line and the page it came from, on https.
    for (const auto& event : events) {
        if (event["kind"] != "javascript-error") continue;
        EXPECT_TRUE(event.contains("line")) << event;
        EXPECT_TRUE(event["page"].get<std::string>().starts_with("https://")) << event;
    }
}

// A bare web view with the diagnostics bridge alone, so that a foreign frame really loads and
// only the channel's origin check stands between it and the journal.
class MossGridDiagnosticsChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        MossGridWebViewConfiguration configuration;
        // Only the diagnostics bridge is set up on the configuration, with the shared store and
        // the main bundle.
        MossGridDiagnosticsBridge::configure(configuration, MossGridDiagnosticsStore::shared(), MossGridBundle::main());
        webView = MossGridWebKitWebView::create(std::move(configuration));
        window = std::make_unique<MossGridTestWindow>(webView->widget());
        // The journal length is taken after the view exists, as in the controller fixture.
        journalStart = journal().size();
    }
    void TearDown() override {
        window.reset();
        webView.reset();
    }
    std::shared_ptr<MossGridWebKitWebView> webView;
    std::unique_ptr<MossGridTestWindow> window;
    std::size_t journalStart = 0;
};

TEST_F(MossGridDiagnosticsChannelTest, DropsEventsOfForeignFrames) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/diag/foreign-frame.html"));
    // The foreign frame's document was really fetched, so any of its errors could have reached the
    // channel.
    ASSERT_TRUE(fixtureServer().requestsFor("/diag/frame-errors.html").size() >= 1u);
    std::vector<Json> events;
    ASSERT_TRUE(runUntil([&] {
        events = journalSince(journalStart, "javascript-error");
        return !events.empty();
    }));
    // Exactly one script error: the foreign frame's were dropped, and only the main page's later
    // error came through.
    ASSERT_EQ(events.size(), 1u) << Json(events).dump(1);
    EXPECT_NE(events[0]["message"].get<std::string>().find("main-after-foreign"), std::string::npos);
}

TEST_F(MossGridDiagnosticsChannelTest, CutsAFloodAtOneHundredEventsAndOneWarning) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/nav/links.html"));
    // 150 messages are posted at once through the same handler that the collector uses.
    const auto posted = evaluate(*webView, R"(
        for (let i = 0; i < 150; i++)
            window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: "flood", line: i});
        true)");
    ASSERT_TRUE(posted.ok());
    std::vector<Json> events;
    ASSERT_TRUE(runUntil([&] {
        events = journalSince(journalStart);
        // Polling ends once the last entry is the limit warning, which comes after the kept
        // events.
        return !events.empty() && events.back()["kind"] == "diagnostics-limit";
    }));
    ASSERT_EQ(events.size(), 101u);
    EXPECT_EQ(events[99]["line"], 99);
}

} // namespace
} // namespace mossgrid::e2e
