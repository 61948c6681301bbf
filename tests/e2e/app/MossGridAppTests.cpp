// The application's launch, main window and quitting, on the real engine.

#include "MossGridE2E.h"
#include "shell/MossGridApp.h"
#include "support/MossGridWindowFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mossgrid::e2e {
namespace {

// True only when the main browser has a web view that shows exactly the home address, is no longer
// loading, and the fixture server has received at least one request for "/". The last check keeps
// an address that is set but was never fetched from counting as a loaded home page.
bool showsLoadedHome(const MossGridApp& app) {
    if (!app.browser() || !app.browser()->webView()) return false;
    const auto url = app.browser()->webView()->url();
    return url && url->absoluteString() == "https://mossgrid.test/" && !app.browser()->webView()->isLoading() &&
           !fixtureServer().requestsFor("/").empty();
}

// Adds nothing to MossGridApplicationTest. It only gives these tests their own suite name.
class MossGridAppTest : public MossGridApplicationTest {};

TEST_F(MossGridAppTest, LaunchOpensTheMainWindowOnTheHomePage) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    ASSERT_TRUE(registered(app));
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_NE(app.window(), nullptr);
    // Waits for the home page and for the window's mapping together, because the title, size and
    // toolbar checks below read the window as it is shown.
    ASSERT_TRUE(runUntil([&] { return showsLoadedHome(app) && gtk_widget_get_mapped(GTK_WIDGET(app.window())); }));

    EXPECT_STREQ(gtk_window_get_title(app.window()), "MossGrid");
    EXPECT_EQ(gtk_window_get_titlebar(app.window()), app.browser()->toolbar());
    // The size is polled rather than read once, because the display may settle it after mapping.
    // On failure the message prints the size reached in the form "WIDTHxHEIGHT".
    EXPECT_TRUE(runUntil([&] {
        return windowSize(app.window()) == std::pair{1280, 820};
    })) << windowSize(app.window()).first
        << "x" << windowSize(app.window()).second;
    int minimumWidth = 0;
    int minimumHeight = 0;
    // This reads the size request set on the window, which is its minimum, not its current
    // allocation.
    gtk_widget_get_size_request(GTK_WIDGET(app.window()), &minimumWidth, &minimumHeight);
    EXPECT_EQ(minimumWidth, 820);
    EXPECT_EQ(minimumHeight, 560);
    EXPECT_EQ(gtk_widget_get_height(app.browser()->toolbar()), 38);
    // Reads the first request for "/". The leading space in the expected suffix means the header
    // must have other text before the suffix, so the suffix alone would not match.
    EXPECT_TRUE(fixtureServer().requestsFor("/").front().header("user-agent").ends_with(" MossGridMac/1.1.3"));

    // A second activation only brings the same window forward.
    GtkWindow* first = app.window();
    g_application_activate(G_APPLICATION(app.application()));
    EXPECT_EQ(app.window(), first);
    finish(app);
}

TEST_F(MossGridAppTest, ReopensAtTheRememberedSize) {
    // The frame is stored before the application is constructed, so a 1000x700 window can only
    // come from what the window reads at startup.
    ASSERT_TRUE(MossGridWindowFrames::standard().save("MossGridMainWindow", {1000, 700, false}).ok());
    MossGridApp app(MossGridApp::Identity::anonymous);
    ASSERT_TRUE(registered(app));
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_NE(app.window(), nullptr);
    EXPECT_TRUE(runUntil([&] {
        return windowSize(app.window()) == std::pair{1000, 700};
    })) << windowSize(app.window()).first
        << "x" << windowSize(app.window()).second;
    finish(app);
}

// Sends links to the application as the desktop does with "mossgrid ADDRESS...".
void openLinks(MossGridApp& app, const std::vector<std::string>& links) {
    // files owns a reference to each GFile for the call. raw is the plain pointer array that
    // g_application_open takes, and it stays valid only while files lives.
    std::vector<MossGridObject<GFile>> files;
    std::vector<GFile*> raw;
    for (const auto& link : links) {
        files.push_back(MossGridObject<GFile>::adopt(g_file_new_for_uri(link.c_str())));
        raw.push_back(files.back().get());
    }
    g_application_open(G_APPLICATION(app.application()), raw.data(), static_cast<int>(raw.size()), "");
}

// Each token is 64 lowercase hexadecimal characters, the shape the accepted links in these tests
// have. Sixty-four 'A's, and a 63-character cut of tokenC, are used as links that open nothing.
const std::string tokenA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string tokenB = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
const std::string tokenC = "00000000000000000000000000000000ffffffffffffffffffffffffffffffff";
const std::string tokenD = "abababababababababababababababababababababababababababababababab";

// The token follows the fixed scheme prefix. resumePage is the address an inquiry window is
// expected to show for that token, with the token after '#'.
std::string link(const std::string& token) { return "mossgrid://demande/" + token; }
std::string resumePage(const std::string& token) {
    return "https://mossgrid.test/extensions/reprendre-pivotmart.html#" + token;
}

// Collects addresses in list order, with an empty string for a view that has no address yet. Count
// and order can then be compared in one expectation.
std::vector<std::string> inquiryAddresses(const MossGridApp& app) {
    std::vector<std::string> addresses;
    for (const auto& inquiry : app.inquiryWindows()) {
        const auto url = inquiry->browser()->webView()->url();
        addresses.push_back(url ? url->absoluteString() : "");
    }
    return addresses;
}

TEST_F(MossGridAppTest, LinksBeforeLaunchOpenInOrderAfterTheHomeLoadStarted) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    ASSERT_TRUE(registered(app));
    // For each window as the application receives it: had the home page started loading?
    std::vector<bool> homeLoadStartedAtWindow;
    // Runs as each window is added and records whether the main view's address was already home at
    // that moment. This tells whether the home load had started before that window appeared.
    auto watch = connectSignal(app.application(), "window-added", [&](GtkApplication*, GtkWindow*) {
        const char* shown = app.browser() && app.browser()->webView()
                                ? webkit_web_view_get_uri(app.browser()->webView()->webKitWebView())
                                : nullptr;
        homeLoadStartedAtWindow.push_back(shown && std::string(shown) == "https://mossgrid.test/");
    });
    // Sends three links, the middle one with uppercase hexadecimal. Traced: the main window
    // arrives before home started (false), then the two inquiry windows for tokenA and tokenB
    // (true, true); the middle link adds no window.
    openLinks(app, {link(tokenA), "mossgrid://demande/" + std::string(64, 'A'), link(tokenB)});
    watch.disconnect();

    ASSERT_NE(app.window(), nullptr);
    // Once the open call has returned, no link is left waiting to be opened.
    EXPECT_TRUE(app.pendingInquiries().empty());
    EXPECT_EQ(homeLoadStartedAtWindow, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(inquiryAddresses(app), (std::vector<std::string>{resumePage(tokenA), resumePage(tokenB)}));
    EXPECT_TRUE(runUntil([&] { return showsLoadedHome(app); }));
    finish(app);
}

TEST_F(MossGridAppTest, TwoLinksInOneRequestOpenTwoInquiryWindowsInOrder) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    ASSERT_TRUE(registered(app));
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_TRUE(runUntil([&] { return showsLoadedHome(app); }));

    // Invalid links around the valid ones leave no trace.
    openLinks(app,
              {link(tokenA) + "/", link(tokenA), "Mossgrid://demande/" + tokenC, link(tokenB), link(tokenC.substr(1))});
    // Of the five links only link(tokenA) and link(tokenB) open windows. The trailing slash, the
    // capitalised scheme and the 63-character token are all refused.
    ASSERT_EQ(app.inquiryWindows().size(), 2u);
    EXPECT_EQ(inquiryAddresses(app), (std::vector<std::string>{resumePage(tokenA), resumePage(tokenB)}));
    for (const auto& inquiry : app.inquiryWindows()) {
        GtkWindow* window = inquiry->window();
        EXPECT_STREQ(gtk_window_get_title(window), "Demande Pivotmart");
        EXPECT_TRUE(gtk_window_get_resizable(window));
        EXPECT_EQ(gtk_window_get_application(window), app.application());
        EXPECT_NE(inquiry->browser(), app.browser());
        EXPECT_TRUE(runUntil([&] {
            return windowSize(window) == std::pair{1150, 780};
        })) << windowSize(window).first
            << "x" << windowSize(window).second;
        // The resume page reads its token from the address.
        ASSERT_TRUE(runUntil([&] {
            // The ?. operator yields undefined while the element is missing, so polling continues
            // until the page has placed a 64-character token in the element.
            const auto shown =
                evaluate(*inquiry->browser()->webView(), "document.getElementById('token')?.textContent");
            return shown.ok() && shown.value().is_string() && shown.value().get<std::string>().size() == 64;
        }));
    }
    // Exactly two fetches: each accepted link loads the page once, and the refused links fetch
    // nothing.
    EXPECT_EQ(fixtureServer().requestsFor("/extensions/reprendre-pivotmart.html").size(), 2u);
    finish(app);
}

TEST_F(MossGridAppTest, OpeningAnInquiryDropsTheWindowsTheUserClosed) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    ASSERT_TRUE(registered(app));
    g_application_activate(G_APPLICATION(app.application()));
    openLinks(app, {link(tokenA), link(tokenB), link(tokenC)});
    ASSERT_EQ(app.inquiryWindows().size(), 3u);
    // Keeps the third window and closes the first two. Minimising the third shows that a minimised
    // window is not treated as closed.
    GtkWindow* kept = app.inquiryWindows()[2]->window();
    gtk_window_close(app.inquiryWindows()[0]->window());
    gtk_window_close(app.inquiryWindows()[1]->window());
    gtk_window_minimize(kept);
    // Closed windows stay listed until the next inquiry opens.
    EXPECT_EQ(app.inquiryWindows().size(), 3u);

    openLinks(app, {link(tokenD)});
    // Traced: three listed windows, minus two closed, plus tokenD's new window, gives two. The
    // surviving window comes first, so dropping closed windows keeps the list's order.
    ASSERT_EQ(app.inquiryWindows().size(), 2u);
    EXPECT_EQ(app.inquiryWindows()[0]->window(), kept);
    EXPECT_EQ(inquiryAddresses(app), (std::vector<std::string>{resumePage(tokenC), resumePage(tokenD)}));

    // With the main window closed, a link still opens its inquiry and brings no main window back.
    // The window goes once its page agreed to close.
    gtk_window_close(app.window());
    // Closing is a request, not an immediate removal, so the test polls until the main window is
    // actually gone.
    ASSERT_TRUE(runUntil([&] { return app.window() == nullptr; }));
    openLinks(app, {link(tokenA)});
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_EQ(inquiryAddresses(app),
              (std::vector<std::string>{resumePage(tokenC), resumePage(tokenD), resumePage(tokenA)}));
    finish(app);
}

TEST_F(MossGridAppTest, ClosingTheLastWindowQuitsAndSavesTheWindowSize) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    bool closedByTest = false;
    // Closes the window once the home page shows; the run must then end by itself.
    auto closer = std::make_shared<std::function<gboolean()>>([&]() -> gboolean {
        if (!showsLoadedHome(app)) return G_SOURCE_CONTINUE;
        // Sets a default size of 900x600 just before closing. The saved frame checked at the end
        // must match this size.
        gtk_window_set_default_size(app.window(), 900, 600);
        gtk_window_close(app.window());
        closedByTest = true;
        return G_SOURCE_REMOVE;
    });
    const guint closing = g_timeout_add(
        20, [](gpointer data) noexcept -> gboolean { return (*static_cast<std::function<gboolean()>*>(data))(); },
        closer.get());
    // A guard timer that quits the application after 60 seconds, so a close that never ends the
    // run cannot hang the test. The guard keeps firing until it is removed after run returns.
    const guint limit = g_timeout_add_seconds(
        60,
        [](gpointer application) noexcept -> gboolean {
            g_application_quit(G_APPLICATION(application));
            return G_SOURCE_CONTINUE;
        },
        app.application());
    // argv is built from writable arrays because run takes char**. It holds one argument, the
    // program name, followed by the terminating null.
    char name[] = "mossgrid";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app.run(1, argv), 0);
    // The closing source already removed itself when it returned G_SOURCE_REMOVE. It is removed
    // here only when it never got that far.
    if (!closedByTest) g_source_remove(closing);
    g_source_remove(limit);

    EXPECT_TRUE(closedByTest);
    EXPECT_EQ(app.window(), nullptr);
    // The quit work saved the frame as the window left it.
    EXPECT_EQ(MossGridWindowFrames::standard().load("MossGridMainWindow"), (MossGridWindowFrame{900, 600, false}));
}

} // namespace
} // namespace mossgrid::e2e
