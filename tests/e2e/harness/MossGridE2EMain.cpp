// The main function of every end-to-end test executable: a private home for the run, GTK on the
// test environment's display, and the fixture service, then the tests.

#include "MossGridE2E.h"
#include "MossGridTestWatchdog.h"
#include "engine/MossGridWebKitEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace mossgrid::e2e {
namespace {

std::unique_ptr<MossGridFixtureServer> runningServer;

// Must run before anything asks GLib for these folders: it reads them once.
std::string makePrivateHome() {
    MossGridChars made(g_dir_make_tmp("mossgrid-e2e-XXXXXX", nullptr));
    if (!made) return {};
    const std::string home = made.get();
    for (const auto& [variable, folder] :
         {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"},
          std::pair{"XDG_STATE_HOME", "state"}, std::pair{"XDG_CONFIG_HOME", "config"}}) {
        const std::string path = home + "/" + folder;
        std::filesystem::create_directories(path);
        setenv(variable, path.c_str(), 1);
    }
    return home;
}

// Only where the environment could not make the system trust the test authority.
void trustCertificateWhereAsked() {
    if (!std::getenv("MOSSGRID_TEST_TRUST_CERTIFICATE_PER_HOST")) return;
    GError* rawError = nullptr;
    auto certificate = MossGridObject<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_file(std::getenv("MOSSGRID_TEST_CERTIFICATE"), &rawError));
    MossGridErrorHandle error(rawError);
    if (!certificate) return;
    for (const char* host : {"mossgrid.test", "app.mossgrid.test", "other.test"})
        webkit_network_session_allow_tls_certificate_for_host(MossGridWebKitEngine::shared().networkSession(),
                                                              certificate.get(), host);
}

} // namespace

MossGridFixtureServer& fixtureServer() { return *runningServer; }

} // namespace mossgrid::e2e

int main(int argc, char** argv) {
    using namespace mossgrid::e2e;
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    const std::string home = makePrivateHome();
    if (home.empty()) {
        g_printerr("Cannot make a private folder for the test run.\n");
        return 1;
    }
    if (!gtk_init_check()) {
        g_printerr("No display: run the end-to-end tests inside scripts/with-test-environment.sh\n");
        return 1;
    }
    // A test of the harness that runs this executable again, beside its own running service,
    // asks for none.
    if (!std::getenv("MOSSGRID_E2E_WITHOUT_FIXTURE_SERVICE")) {
        runningServer = std::make_unique<MossGridFixtureServer>(std::vector<std::string>{MOSSGRID_E2E_FIXTURES_DIR});
        if (const auto started = runningServer->start(); !started) {
            g_printerr("%s\n", started.error().description.c_str());
            return 1;
        }
        trustCertificateWhereAsked();
    }
    // GoogleTest owns the listener from here on.
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog(TestWatchdog::limitFromEnvironment()));

    const int result = RUN_ALL_TESTS();
    runningServer.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
