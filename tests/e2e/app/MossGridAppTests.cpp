// The application's launch, main window and quitting, on the real engine.

#include "MossGridApp.h"
#include "MossGridE2E.h"
#include "support/MossGridWindowFrames.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace mossgrid::e2e {
namespace {

// The size of the window on the display, decorations included.
std::pair<int, int> surfaceSize(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface) return {0, 0};
    return {gdk_surface_get_width(surface), gdk_surface_get_height(surface)};
}

// Registers the instance with the desktop, as running it would.
::testing::AssertionResult registered(MossGridApp& app) {
    GError* rawError = nullptr;
    const bool done = g_application_register(G_APPLICATION(app.application()), nullptr, &rawError);
    MossGridErrorHandle error(rawError);
    if (done) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot register: " << errorMessage(error.get());
}

// Quits the way the application does and lets the window go.
void finish(MossGridApp& app) {
    app.applicationWillTerminate();
    if (app.window) gtk_window_destroy(app.window);
}

bool showsLoadedHome(const MossGridApp& app) {
    if (!app.browser || !app.browser->webView) return false;
    const auto url = app.browser->webView->url();
    return url && url->absoluteString() == "https://mossgrid.test/" && !app.browser->webView->isLoading() &&
           !fixtureServer().requestsFor("/").empty();
}

class MossGridAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixtureServer().clearRequests();
        std::remove(MossGridWindowFrames::standard().path().c_str());
    }
};

TEST_F(MossGridAppTest, LaunchOpensTheMainWindowOnTheHomePage) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    ASSERT_TRUE(registered(app));
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_NE(app.window, nullptr);
    ASSERT_TRUE(runUntil([&] { return showsLoadedHome(app) && gtk_widget_get_mapped(GTK_WIDGET(app.window)); }));

    EXPECT_STREQ(gtk_window_get_title(app.window), "MossGrid");
    EXPECT_EQ(gtk_window_get_titlebar(app.window), app.browser->toolbar());
    EXPECT_TRUE(runUntil([&] {
        return surfaceSize(app.window) == std::pair{1280, 820};
    })) << surfaceSize(app.window).first
        << "x" << surfaceSize(app.window).second;
    int minimumWidth = 0;
    int minimumHeight = 0;
    gtk_widget_get_size_request(GTK_WIDGET(app.window), &minimumWidth, &minimumHeight);
    EXPECT_EQ(minimumWidth, 820);
    EXPECT_EQ(minimumHeight, 560);
    EXPECT_EQ(gtk_widget_get_height(app.browser->toolbar()), 38);
    EXPECT_TRUE(fixtureServer().requestsFor("/").front().header("user-agent").ends_with(" MossGridMac/1.1.3"));

    // A second activation only brings the same window forward.
    GtkWindow* first = app.window;
    g_application_activate(G_APPLICATION(app.application()));
    EXPECT_EQ(app.window, first);
    finish(app);
}

TEST_F(MossGridAppTest, ReopensAtTheRememberedSize) {
    ASSERT_TRUE(MossGridWindowFrames::standard().save("MossGridMainWindow", {1000, 700, false}).ok());
    MossGridApp app(MossGridApp::Identity::anonymous);
    ASSERT_TRUE(registered(app));
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_NE(app.window, nullptr);
    EXPECT_TRUE(runUntil([&] {
        return surfaceSize(app.window) == std::pair{1000, 700};
    })) << surfaceSize(app.window).first
        << "x" << surfaceSize(app.window).second;
    finish(app);
}

TEST_F(MossGridAppTest, ALinkBeforeLaunchStillOpensTheMainWindow) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    ASSERT_TRUE(registered(app));
    MossGridObject<GFile> link = MossGridObject<GFile>::adopt(
        g_file_new_for_uri("mossgrid://demande/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    GFile* files[] = {link.get()};
    g_application_open(G_APPLICATION(app.application()), files, 1, "");
    ASSERT_NE(app.window, nullptr);
    EXPECT_TRUE(runUntil([&] { return showsLoadedHome(app); }));
    finish(app);
}

TEST_F(MossGridAppTest, ClosingTheLastWindowQuitsAndSavesTheWindowSize) {
    MossGridApp app(MossGridApp::Identity::anonymous);
    bool closedByTest = false;
    // Closes the window once the home page shows; the run must then end by itself.
    auto closer = std::make_shared<std::function<gboolean()>>([&]() -> gboolean {
        if (!showsLoadedHome(app)) return G_SOURCE_CONTINUE;
        gtk_window_set_default_size(app.window, 900, 600);
        gtk_window_close(app.window);
        closedByTest = true;
        return G_SOURCE_REMOVE;
    });
    const guint closing = g_timeout_add(
        20, [](gpointer data) noexcept -> gboolean { return (*static_cast<std::function<gboolean()>*>(data))(); },
        closer.get());
    const guint limit = g_timeout_add_seconds(
        60,
        [](gpointer application) noexcept -> gboolean {
            g_application_quit(G_APPLICATION(application));
            return G_SOURCE_CONTINUE;
        },
        app.application());
    char name[] = "mossgrid";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app.run(1, argv), 0);
    if (!closedByTest) g_source_remove(closing);
    g_source_remove(limit);

    EXPECT_TRUE(closedByTest);
    EXPECT_EQ(app.window, nullptr);
    // The quit work saved the frame as the window left it.
    EXPECT_EQ(MossGridWindowFrames::standard().load("MossGridMainWindow"), (MossGridWindowFrame{900, 600, false}));
}

} // namespace
} // namespace mossgrid::e2e
