// The harness's own promises: waiting never starves what the engine and GTK dispatch, and a
// test that hangs, or an executable that hangs on its way out, ends with a message instead of
// holding the run.

#include "MossGridE2E.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace mossgrid::e2e {
namespace {

TEST(MossGridHarnessTest, ASlowConditionStillLetsLowerPrioritySourcesRun) {
    // The engine's messages and GTK's drawing are dispatched below the default priority; a
    // condition that takes longer than the waiting's own period (one that runs a command, or
    // any condition on a loaded machine) must not keep them waiting.
    bool idleRan = false;
    const guint idle = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer ran) noexcept -> gboolean {
            *static_cast<bool*>(ran) = true;
            return G_SOURCE_REMOVE;
        },
        &idleRan, nullptr);
    const bool satisfied = runUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            return idleRan;
        },
        5);
    if (!idleRan) g_source_remove(idle);
    EXPECT_TRUE(satisfied);
}

// Not run by themselves: the next test runs each in a process of its own, with a short limit.
TEST(MossGridHarnessTest, DISABLED_HangsInALoopOfItsOwn) {
    // As a modal dialog's loop that nobody answers.
    MossGridMainLoop loop(g_main_loop_new(nullptr, FALSE));
    g_main_loop_run(loop.get());
}

TEST(MossGridHarnessTest, DISABLED_PassesButHangsOnTheWayOut) {
    // As something stopped at the executable's exit that waits for a peer that never answers.
    std::atexit([] {
        MossGridMainLoop loop(g_main_loop_new(nullptr, FALSE));
        g_main_loop_run(loop.get());
    });
}

struct HangCase {
    const char* test;
    const char* message;
};

TEST(MossGridHarnessTest, AHangInATestOrAtTheEndEndsTheRunWithAMessageSayingWhere) {
    MossGridChars self(g_file_read_link("/proc/self/exe", nullptr));
    ASSERT_TRUE(self);
    for (const auto& [test, message] : {
             HangCase{"DISABLED_HangsInALoopOfItsOwn",
                      "MossGridHarnessTest.DISABLED_HangsInALoopOfItsOwn is still running after 2 s"},
             HangCase{"DISABLED_PassesButHangsOnTheWayOut", "The executable has not ended 2 s after its last test"},
         }) {
        SCOPED_TRACE(test);
        const std::string filter = std::string("--gtest_filter=MossGridHarnessTest.") + test;
        const auto run =
            runProgram({self.get(), "--gtest_also_run_disabled_tests", filter}, 60, MossGridProgramOutput::captured,
                       MossGridProgramFailure::isAnAnswer,
                       {{"MOSSGRID_E2E_TEST_LIMIT_SECONDS", "2"}, {"MOSSGRID_E2E_WITHOUT_FIXTURE_SERVICE", "1"}});
        ASSERT_TRUE(run.ended) << run.failure;
        EXPECT_FALSE(run.succeeded);
        const std::string& said = run.errors;
        EXPECT_NE(said.find(message), std::string::npos) << said;
        EXPECT_NE(said.find("Stack of the main thread:"), std::string::npos) << said;
        EXPECT_NE(said.find("g_main_loop_run"), std::string::npos) << said;
    }
}

// The first words of a TLS client, as GLib's own client writes them: its handshake runs against
// a peer that says nothing, and what it wrote is kept.
std::string aClientHello() {
    auto silence = MossGridObject<GInputStream>::adopt(g_memory_input_stream_new());
    auto written = MossGridObject<GOutputStream>::adopt(g_memory_output_stream_new_resizable());
    auto stream = MossGridObject<GIOStream>::adopt(g_simple_io_stream_new(silence.get(), written.get()));
    auto identity = MossGridObject<GSocketConnectable>::adopt(g_network_address_new("mossgrid.test", 443));
    auto tls = MossGridObject<GIOStream>::adopt(g_tls_client_connection_new(stream.get(), identity.get(), nullptr));
    if (!tls) return {};
    g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, nullptr);
    const auto* bytes =
        static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(written.get())));
    return std::string(bytes, g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(written.get())));
}

TEST(MossGridHarnessTest, TheServiceStopsAtOnceBesideAClientThatFellSilentMidHandshake) {
    // Every executable stops its service on the way out, while the engine's processes and the
    // application's own clients may hold connections midway through their TLS handshake, their
    // next words never coming (a client in this process waits on the main loop, which no longer
    // turns). A second service, beside the executable's own, stands for it here.
    auto service = std::make_unique<MossGridFixtureServer>(std::vector<std::string>{});
    ASSERT_TRUE(service->start({0, 0, 0}));
    ASSERT_NE(service->boundSecurePort(), 0);
    const std::string hello = aClientHello();
    ASSERT_FALSE(hello.empty());
    auto client = MossGridObject<GSocketClient>::adopt(g_socket_client_new());
    auto connection = MossGridObject<GSocketConnection>::adopt(g_socket_client_connect_to_host(
        client.get(), "127.0.0.1", static_cast<guint16>(service->boundSecurePort()), nullptr, nullptr));
    ASSERT_TRUE(connection);
    GSocket* socket = g_socket_connection_get_socket(connection.get());
    ASSERT_EQ(g_socket_send(socket, hello.data(), hello.size(), nullptr, nullptr), static_cast<gssize>(hello.size()));
    // Once the service answers, its handshake waits for the client's next words.
    ASSERT_TRUE(runUntil([&] { return g_socket_condition_check(socket, G_IO_IN) != 0; }, 30));

    const gint64 started = g_get_monotonic_time();
    service.reset();
    EXPECT_LT(g_get_monotonic_time() - started, 5 * G_USEC_PER_SEC);
}

} // namespace
} // namespace mossgrid::e2e
