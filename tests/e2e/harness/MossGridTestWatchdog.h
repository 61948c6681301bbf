#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace mossgrid::e2e {

// Ends a test that is still running after its limit, with a message that names it and the stack
// of the main thread, rather than holding the whole executable until CTest kills it. The
// harness's waits all have deadlines; a loop that GTK or the engine runs by itself (a modal
// dialog's, a printer enumeration's) does not, and a fault there would otherwise hang the run.
// The executable's own end after its last test has the same limit: what it stops on the way out
// (the engine's processes, the display's connection) could hang it just the same.
class TestWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit TestWatchdog(std::chrono::seconds limit);
    ~TestWatchdog() override;
    TestWatchdog(const TestWatchdog&) = delete;
    TestWatchdog& operator=(const TestWatchdog&) = delete;

    // The limit from MOSSGRID_E2E_TEST_LIMIT_SECONDS, or the default.
    static std::chrono::seconds limitFromEnvironment();

    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;
    void OnTestProgramEnd(const ::testing::UnitTest& tests) override;

private:
    // Starts the limit for what the message names; an empty message stops watching.
    void watchFor(std::string overdueMessage);
    void watch();
    [[noreturn]] void endOverdue(const std::string& message);

    const std::chrono::seconds limit_;
    // Built on the main thread, whose stack an overdue test shows.
    const pthread_t mainThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // What is said when the limit passes; empty while nothing is watched.
    std::string overdueMessage_;
    std::chrono::steady_clock::time_point deadline_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace mossgrid::e2e
