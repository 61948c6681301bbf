// The browser controller on the real engine: its view, its actions and the user agent.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"

#include <gtest/gtest.h>

namespace mossgrid::e2e {
namespace {

// Each test gets a new controller shown in a real test window with its view and toolbar, so focus,
// key presses and visibility behave as they do on screen.
class MossGridBrowserControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixtureServer().clearRequests();
        controller = MossGridBrowserController::create();
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
    }
    void TearDown() override {
        // The window goes before the controller whose view and toolbar it shows; the handler
        // removal undoes the /session.html handler that one test registers.
        window.reset();
        controller.reset();
        fixtureServer().removeHandler("/session.html");
    }

    // Held as create() hands it out, and reset in TearDown only after the window.
    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
};

// The user agent suffix is checked twice: as the page's scripts see it, and in the header of the
// last request the fixture server received for "/", which is this home load.
TEST_F(MossGridBrowserControllerTest, GoHomeLoadsTheHomePageWithTheUserAgentSuffix) {
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { controller->goHome(); }));
    EXPECT_EQ(controller->webView()->url()->absoluteString(), "https://mossgrid.test/");
    const auto userAgent = evaluate(*controller->webView(), "navigator.userAgent");
    ASSERT_TRUE(userAgent.ok());
    EXPECT_TRUE(userAgent.value().get<std::string>().ends_with(" MossGridMac/1.1.3")) << userAgent.value();
    const auto homeRequests = fixtureServer().requestsFor("/");
    ASSERT_FALSE(homeRequests.empty());
    EXPECT_TRUE(homeRequests.back().header("user-agent").ends_with(" MossGridMac/1.1.3"));
    WebKitSettings* settings = webkit_web_view_get_settings(controller->webView()->webKitWebView());
    // The engine's view lets scripts open windows without a user gesture, so window requests reach
    // the controller.
    EXPECT_TRUE(webkit_settings_get_javascript_can_open_windows_automatically(settings));
}

TEST_F(MossGridBrowserControllerTest, ProgressBarShowsOnlyWhileLoading) {
    // Before any load, the bar already counts as visible, with a fraction of 0.
    EXPECT_TRUE(gtk_widget_get_visible(controller->progressForTesting()));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(controller->progressForTesting())), 0.0);
    bool seenVisibleWhileLoading = false;
    // The handler samples the bar's visibility at each change of is-loading while a load is in
    // progress; seenVisibleWhileLoading keeps the last such sample.
    auto watch =
        connectSignal(controller->webView()->webKitWebView(), "notify::is-loading", [&](GObject*, GParamSpec*) {
            if (controller->webView()->isLoading())
                seenVisibleWhileLoading = gtk_widget_get_visible(controller->progressForTesting());
        });
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { controller->goHome(); }));
    // Also waits for the view's own is-loading flag, so the bar is checked for hidden and full
    // (1.0) only once the engine reports no load.
    ASSERT_TRUE(runUntil([&] { return !controller->webView()->isLoading(); }));
    EXPECT_TRUE(seenVisibleWhileLoading);
    EXPECT_FALSE(gtk_widget_get_visible(controller->progressForTesting()));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(controller->progressForTesting())), 1.0);
}

TEST_F(MossGridBrowserControllerTest, ReloadFromServerKeepsCookiesAndStorageAndBypassesTheCache) {
    // The handler echoes the cookie it received. It sets the session cookie only when the request
    // carried none, so the second request shows whether the cookie survived.
    fixtureServer().handle("/session.html", [](const MossGridFixtureRequest& request) {
        MossGridFixtureResponse response;
        response.body = "<!doctype html><title>session</title><p>" + request.header("cookie") + "</p>";
        // Cacheable for an hour: only a reload that bypasses the cache asks again.
        response.headers = {{"Cache-Control", "max-age=3600"}};
        if (request.header("cookie").empty())
            response.headers.emplace_back("Set-Cookie", "session=abc123; Path=/; Secure; HttpOnly");
        return response;
    });
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/session.html"));
    ASSERT_TRUE(evaluate(*controller->webView(), "localStorage.setItem('kept', 'oui'); true").ok());
    // The first load makes exactly one request. With max-age 3600 a plain reload could be served
    // from the cache, so a second request below proves the cache was bypassed.
    ASSERT_EQ(fixtureServer().requestsFor("/session.html").size(), 1u);

    // The error view is shown first, so the test also sees reloadFromServer hide it once the load
    // finishes.
    controller->showError(MossGridError{"NSURLErrorDomain", -1009, "Hors ligne.", {}});
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { controller->reloadFromServer(); }));
    EXPECT_FALSE(controller->isErrorViewVisible());

    const auto requests = fixtureServer().requestsFor("/session.html");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.back().header("cookie"), "session=abc123");
    // localStorage survives too: the page is fetched again while the site's stored data stays.
    EXPECT_EQ(evaluate(*controller->webView(), "localStorage.getItem('kept')").value(), "oui");
}

TEST_F(MossGridBrowserControllerTest, ReloadPageAsksThePageAgainAndHidesTheError) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/"));
    ASSERT_TRUE(evaluate(*controller->webView(), "window.marker = 1; true").ok());
    controller->showError(MossGridError{"NSURLErrorDomain", -1009, "Hors ligne.", {}});
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { controller->reloadPage(); }));
    EXPECT_FALSE(controller->isErrorViewVisible());
    // A marker set on the old document is gone, so reloadPage replaced the document.
    EXPECT_EQ(evaluate(*controller->webView(), "window.marker === undefined").value(), true);
}

TEST_F(MossGridBrowserControllerTest, ShowErrorShowsThePrefixLineAndTheDescription) {
    EXPECT_FALSE(controller->isErrorViewVisible());
    controller->showError(MossGridError{"NSURLErrorDomain", -1004, "Impossible de se connecter au serveur.", {}});
    EXPECT_TRUE(controller->isErrorViewVisible());
    // The text is a fixed prefix line, a newline, then the error's description.
    EXPECT_EQ(controller->errorMessageText(),
              "Vérifie la connexion Internet, puis réessaie.\nImpossible de se connecter au serveur.");
    // The label is limited to 3 lines.
    EXPECT_EQ(gtk_label_get_lines(GTK_LABEL(controller->errorMessageForTesting())), 3);

    // Retrying loads the home page and leaves the error view to the load's own progress: it
    // stays until the load starts.
    bool shownWhenRetrying = false;
    // The error view's visibility is sampled right after retryAfterError, before the main loop
    // runs again, so it captures the state before the load starts.
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] {
        controller->retryAfterError();
        shownWhenRetrying = controller->isErrorViewVisible();
    }));
    EXPECT_TRUE(shownWhenRetrying);
    EXPECT_EQ(controller->webView()->url()->absoluteString(), "https://mossgrid.test/");
    EXPECT_FALSE(controller->isErrorViewVisible());

    controller->showError(MossGridError{"NSURLErrorDomain", -1004, "Impossible de se connecter au serveur.", {}});
    // goHome, unlike retryAfterError, hides the error view at once; this is checked inside the
    // action, before any load progress.
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] {
        controller->goHome();
        EXPECT_FALSE(controller->isErrorViewVisible());
    }));
}

TEST_F(MossGridBrowserControllerTest, ReturnRetriesOnlyWhileTheErrorShows) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/channels/hostile.html"));
    // Key presses go to the focused widget of the active window, so the test waits for the window
    // to be active first.
    ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(window->window()); }));
    // The page has the focus, as after a click in it.
    gtk_widget_grab_focus(controller->webView()->widget());
    ASSERT_TRUE(evaluate(*controller->webView(),
                         "window.keys = []; addEventListener('keydown', e => window.keys.push(e.key)); true")
                    .ok());

    // Before any error, Return reaches the page as an Enter keydown; runUntil waits until that one
    // key is recorded.
    ASSERT_TRUE(pressKey("Return"));
    ASSERT_TRUE(runUntil([&] { return evaluate(*controller->webView(), "window.keys.length").value() == 1; }));
    EXPECT_EQ(evaluate(*controller->webView(), "window.keys[0]").value(), "Enter");

    controller->showError(MossGridError{"NSURLErrorDomain", -1009, "Hors ligne.", {}});
    // Even with the focus left in the page, Return means "Réessayer" now.
    gtk_widget_grab_focus(controller->webView()->widget());
    // Requests are cleared so that the count of 1 below is the single home load made by the retry.
    fixtureServer().clearRequests();
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { ASSERT_TRUE(pressKey("Return")); }));
    EXPECT_EQ(controller->webView()->url()->absoluteString(), "https://mossgrid.test/");
    EXPECT_EQ(fixtureServer().requestsFor("/").size(), 1u);
}

TEST_F(MossGridBrowserControllerTest, ToolbarButtonsShowSymbolsWithTheirTitlesAsToolTips) {
    // Each row pairs a toolbar button with its tooltip text and symbolic icon name; SCOPED_TRACE
    // names the row that fails.
    const struct {
        GtkWidget* button;
        const char* title;
        const char* symbol;
    } buttons[] = {{controller->refreshButtonForTesting(), "Actualiser", "view-refresh-symbolic"},
                   {controller->homeButtonForTesting(), "Accueil", "go-home-symbolic"}};
    for (const auto& row : buttons) {
        SCOPED_TRACE(row.title);
        // The buttons carry no text label, only an icon.
        EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(row.button)), nullptr);
        EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(row.button)), row.symbol);
        EXPECT_STREQ(gtk_widget_get_tooltip_text(row.button), row.title);
    }
    // The home button goes home.
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(),
                                    [&] { g_signal_emit_by_name(controller->homeButtonForTesting(), "clicked"); }));
    // Emitting clicked runs the button's handler without a pointer; the finished load shows that
    // it went home.
    EXPECT_EQ(controller->webView()->url()->absoluteString(), "https://mossgrid.test/");
}

} // namespace
} // namespace mossgrid::e2e
