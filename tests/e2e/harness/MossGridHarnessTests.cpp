// The harness's own promises: waiting never starves what the engine and GTK dispatch, and a
// test that hangs, or an executable that hangs on its way out, ends with a message instead of
// holding the run.

#include "MossGridE2E.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
        const char* argv[] = {self.get(), "--gtest_also_run_disabled_tests", filter.c_str(), nullptr};
        gchar** environment = g_environ_setenv(g_get_environ(), "MOSSGRID_E2E_TEST_LIMIT_SECONDS", "2", TRUE);
        environment = g_environ_setenv(environment, "MOSSGRID_E2E_WITHOUT_FIXTURE_SERVICE", "1", TRUE);
        gchar* rawError = nullptr;
        gint status = 0;
        const gint64 started = g_get_monotonic_time();
        const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), environment, G_SPAWN_DEFAULT, nullptr,
                                      nullptr, nullptr, &rawError, &status, nullptr);
        g_strfreev(environment);
        MossGridChars errorOutput(rawError);
        ASSERT_TRUE(ran);
        EXPECT_FALSE(g_spawn_check_wait_status(status, nullptr));
        EXPECT_LT(g_get_monotonic_time() - started, 60 * G_USEC_PER_SEC);
        const std::string said = errorOutput ? errorOutput.get() : "";
        EXPECT_NE(said.find(message), std::string::npos) << said;
        EXPECT_NE(said.find("Stack of the main thread:"), std::string::npos) << said;
        EXPECT_NE(said.find("g_main_loop_run"), std::string::npos) << said;
    }
}

} // namespace
} // namespace mossgrid::e2e
