// The application on a Wayland compositor (scripts/with-weston.sh runs these tests on a headless
// Weston): it starts and shows the service, takes links and menu actions from other processes
// over the session bus as the desktop gives them, shows the journal window and quits once its
// page was asked. Nothing here may lean on X11: there is no X server in the run.

#include "MossGridE2E.h"
#include "shell/MossGridApp.h"

#include "support/MossGridWindowFrames.h"

#include <gdk/wayland/gdkwayland.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace mossgrid::e2e {
namespace {

const std::string home = "https://mossgrid.test/";
const std::string leavePage = "https://mossgrid.test/wayland/leave.html";
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string resumePage = "https://mossgrid.test/extensions/reprendre-pivotmart.html#" + token;

// Activates one of the application's exported actions from outside, as the desktop's shell or
// a launcher does.
bool activateFromOutside(const std::string& action) {
    return runProgram({"gdbus", "call", "--session", "--dest", MossGridApp::applicationId, "--object-path",
                       "/fr/mossgrid/MossGrid", "--method", "org.gtk.Actions.Activate", action, "[]", "{}"},
                      30)
        .succeeded;
}

GtkWindow* visibleWindowTitled(const std::string& title) {
    for (GtkWindow* window : toplevels()) {
        const char* shown = gtk_window_get_title(window);
        if (shown && title == shown && gtk_widget_get_visible(GTK_WIDGET(window))) return window;
    }
    return nullptr;
}

class MossGridWaylandTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixtureServer().clearRequests();
        std::remove(MossGridWindowFrames::standard().path().c_str());
        ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
            << "not on Wayland: run through scripts/with-weston.sh";
    }
};

TEST_F(MossGridWaylandTest, StartsTakesLinksAndActionsFromOutsideShowsTheJournalAndQuitsOnceThePageAgreed) {
    MossGridApp app(MossGridApp::Identity::registered);
    bool reachedTheEnd = false;
    EXPECT_TRUE(runApplication(
        app,
        [&] {
            // The service's first page, in a window of the size the application gives it.
            ASSERT_TRUE(runUntil([&] { return showsLoaded(app.browser(), home); }, 60));
            ASSERT_FALSE(fixtureServer().requestsFor("/").empty());
            EXPECT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(app.window())); }));
            EXPECT_TRUE(runUntil([&] {
                return windowSize(app.window()) ==
                       std::pair{MossGridApp::mainWindowWidth, MossGridApp::mainWindowHeight};
            })) << windowSize(app.window()).first
                << "x" << windowSize(app.window()).second;

            // An inquiry link given to a second start reaches this instance. The second start
            // only sends the link and leaves once the message is on the bus, so its end comes
            // before this instance has read it.
            ASSERT_TRUE(runProgram({MOSSGRID_E2E_EXECUTABLE, "mossgrid://demande/" + token}, 60));
            ASSERT_TRUE(runUntil([&] { return !app.inquiryWindows().empty(); }, 30))
                << "the link handed to a second start did not reach this instance";
            ASSERT_EQ(app.inquiryWindows().size(), 1u);
            EXPECT_TRUE(runUntil([&] { return showsLoaded(app.inquiryWindows().front()->browser(), resumePage); }, 60));
            EXPECT_NE(visibleWindowTitled("Demande Pivotmart"), nullptr);

            // A menu action through the application's exported actions: the journal window.
            ASSERT_TRUE(activateFromOutside("show-diagnostics"));
            GtkWindow* journal = nullptr;
            ASSERT_TRUE(
                runUntil([&] { return (journal = visibleWindowTitled("Journal des erreurs MossGrid")) != nullptr; }));
            EXPECT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(journal)); }));

            // Quitting from outside asks the page, which has work to keep, and goes once the
            // user agreed.
            for (const auto& inquiry : app.inquiryWindows())
                if (inquiry->isOnScreen()) gtk_window_destroy(inquiry->window());
            ASSERT_TRUE(loadAndWait(*app.browser()->webView(), leavePage));
            ASSERT_TRUE(
                evaluate(*app.browser()->webView(), "document.getElementById('field').value += ' modifié'; true").ok());
            reachedTheEnd = true;
            ASSERT_TRUE(activateFromOutside("quit"));
            GtkMessageDialog* question = nullptr;
            ASSERT_TRUE(runUntil([&] { return (question = messageDialog("Quitter cette page ?")) != nullptr; }));
            clickButton(GTK_DIALOG(question), MossGridPageDialogs::firstButtonResponse);
        },
        120));
    EXPECT_TRUE(reachedTheEnd);
    EXPECT_TRUE(runUntil([&] { return !fixtureServer().requestsFor("/wayland/asked").empty(); }))
        << "the page was not asked before quitting";
    // The window's size was kept for the next start.
    const auto frame = MossGridWindowFrames::standard().load(MossGridApp::mainWindowAutosaveName);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, MossGridApp::mainWindowWidth);
    EXPECT_EQ(frame->height, MossGridApp::mainWindowHeight);
}

} // namespace
} // namespace mossgrid::e2e
