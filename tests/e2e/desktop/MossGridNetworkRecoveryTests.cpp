// The error view of a page that could not be opened because the network was down, and the page
// coming back by itself when the network does. The network is the test environment's own: the
// routes of its private namespace's loopback link, taken away and given back with `ip`, which
// the desktop's network monitor hears through netlink as real network changes.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mossgrid::e2e {
namespace {

const std::string home = "https://mossgrid.test/";

enum class IfMissing { fail, ignore };

bool ip(const std::vector<std::string>& arguments, IfMissing ifMissing = IfMissing::fail) {
    std::vector<std::string> words{"ip"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const auto run =
        runProgram(words, defaultTimeoutSeconds, MossGridProgramOutput::captured, MossGridProgramFailure::isAnAnswer);
    if (run || (run.ended && ifMissing == IfMissing::ignore)) return true;
    g_printerr("ip %s: %s\n", arguments.front().c_str(), run.failure.c_str());
    return false;
}

// The namespace's network. Down, the loopback addresses have no route and no default route is
// left: a connection to the fixture service fails at once as unreachable, as on a machine whose
// network went away. Up, the link is restarted, which gives the addresses their routes back,
// and a default route is added, which the network monitor calls an available network. Put back
// as the test environment made it when the test ends.
class TestNetwork {
public:
    ~TestNetwork() {
        restartLink();
        ip({"route", "del", "default", "dev", "lo"}, IfMissing::ignore);
    }
    bool down() {
        ip({"route", "del", "default", "dev", "lo"}, IfMissing::ignore);
        return ip({"route", "flush", "table", "local", "dev", "lo"});
    }
    bool upWithoutDefaultRoute() { return restartLink(); }
    bool up() { return restartLink() && ip({"route", "replace", "default", "dev", "lo"}); }

private:
    static bool restartLink() { return ip({"link", "set", "lo", "down"}) && ip({"link", "set", "lo", "up"}); }
};

class MossGridNetworkRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No connection is kept open between loads: a request must meet the network as it is.
        fixtureServer().handle("/", [](const MossGridFixtureRequest&) {
            MossGridFixtureResponse response;
            response.body = "<!doctype html><meta charset=utf-8><title>Accueil</title><h1>Accueil MossGrid</h1>";
            response.headers = {{"Connection", "close"}};
            return response;
        });
        controller = MossGridBrowserController::create();
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
        ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { controller->goHome(); }));
    }
    void TearDown() override {
        window.reset();
        controller.reset();
        fixtureServer().removeHandler("/");
    }

    // The home page fails to load for want of a network, and the error view says so.
    void failForWantOfNetwork() {
        GNetworkMonitor* monitor = g_network_monitor_get_default();
        ASSERT_TRUE(network.down());
        ASSERT_TRUE(runUntil([&] { return !g_network_monitor_get_network_available(monitor); }))
            << G_OBJECT_TYPE_NAME(monitor) << " still reports a network";
        controller->goHome();
        ASSERT_TRUE(runUntil([&] { return controller->isErrorViewVisible(); }));
        EXPECT_TRUE(controller->errorMessageText().starts_with("Vérifie la connexion Internet, puis réessaie."))
            << controller->errorMessageText();
    }

    TestNetwork network;
    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
};

TEST_F(MossGridNetworkRecoveryTest, ThePageComesBackByItselfOnceWhenTheNetworkDoes) {
    failForWantOfNetwork();
    fixtureServer().clearRequests();

    ASSERT_TRUE(network.up());
    EXPECT_TRUE(runUntil([&] { return showsLoaded(controller, home) && !controller->isErrorViewVisible(); }))
        << "the page did not come back: " << controller->errorMessageText();
    EXPECT_EQ(evaluate(*controller->webView(), "document.querySelector('h1').textContent").value(), "Accueil MossGrid");
    // The link, its addresses and the default route came back in several changes: one reload.
    EXPECT_EQ(fixtureServer().requestsFor("/").size(), 1u);
}

TEST_F(MossGridNetworkRecoveryTest, RetryStillWorksWhereTheMonitorSeesNoNetwork) {
    failForWantOfNetwork();
    fixtureServer().clearRequests();

    // The fixture service can be reached again, but without a default route the monitor says the
    // network is not there: the page waits for the user.
    ASSERT_TRUE(network.upWithoutDefaultRoute());
    GtkWidget* retry = buttonLabelled(controller->view(), "Réessayer");
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(gtk_widget_is_drawable(retry));
    EXPECT_TRUE(controller->isErrorViewVisible());
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { g_signal_emit_by_name(retry, "clicked"); }));
    EXPECT_TRUE(showsLoaded(controller, home));
    EXPECT_FALSE(controller->isErrorViewVisible());
    EXPECT_EQ(fixtureServer().requestsFor("/").size(), 1u);
}

} // namespace
} // namespace mossgrid::e2e
