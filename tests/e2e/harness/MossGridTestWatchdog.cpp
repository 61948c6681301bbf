/*
 * Watches end-to-end tests from a thread of its own. Each test start, test end and program end
 * resets the deadline and message under mutex_ and wakes the thread through changed_. If a
 * deadline passes with no newer call, the thread prints the message, signals the main thread to
 * write its own backtrace, waits up to 5 s for it, and ends the process with a failure. The object
 * must be built on the main thread.
 */
#include "MossGridTestWatchdog.h"

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace mossgrid::e2e {
namespace {

constexpr std::chrono::seconds defaultLimit{120};
// The signal that asks the main thread for its stack: nothing else in the tests uses it.
constexpr int stackSignal = SIGUSR2;

// Set in the signal handler on the main thread and read by the watcher thread, hence atomic.
std::atomic<bool> stackWritten{false};

// Runs on the main thread, interrupted wherever it hangs.
void writeStack(int) noexcept {
    void* frames[64];
    // At most 64 frames are kept.
    const int count = backtrace(frames, 64);
    static constexpr char heading[] = "Stack of the main thread:\n";
    // write and backtrace_symbols_fd write straight to the descriptor without allocating, which a
    // handler needs.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, heading, sizeof heading - 1);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    stackWritten = true;
}

} // namespace

TestWatchdog::TestWatchdog(std::chrono::seconds limit) : limit_(limit), mainThread_(pthread_self()) {
    // Loaded now: backtrace() loads libgcc on first use, which is not safe in a signal handler.
    void* warmUp[1];
    backtrace(warmUp, 1);
    // The handler is installed before the watcher thread exists, so it is in place before any
    // signal can come.
    std::signal(stackSignal, writeStack);
    thread_ = std::thread([this] { watch(); });
}

TestWatchdog::~TestWatchdog() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the watcher cannot check stopping_ and then miss the wakeup.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::chrono::seconds TestWatchdog::limitFromEnvironment() {
    const char* given = std::getenv("MOSSGRID_E2E_TEST_LIMIT_SECONDS");
    // A value that is unparsable, zero or negative gives the default: "abc" parses as 0, which
    // gives 120 s.
    const long seconds = given ? std::strtol(given, nullptr, 10) : 0;
    return seconds > 0 ? std::chrono::seconds(seconds) : defaultLimit;
}

void TestWatchdog::OnTestStart(const ::testing::TestInfo& test) {
    watchFor(std::string(test.test_suite_name()) + "." + test.name() + " is still running after " +
             std::to_string(limit_.count()) +
             " s, the limit of one end-to-end test: it waits for something that never comes.");
}

void TestWatchdog::OnTestEnd(const ::testing::TestInfo&) { watchFor({}); }

void TestWatchdog::OnTestProgramEnd(const ::testing::UnitTest&) {
    watchFor("The executable has not ended " + std::to_string(limit_.count()) +
             " s after its last test: something it stops on the way out waits for something that never comes.");
}

void TestWatchdog::watchFor(std::string overdueMessage) {
    {
        std::lock_guard lock(mutex_);
        overdueMessage_ = std::move(overdueMessage);
        // Every call restarts the full limit from now.
        deadline_ = std::chrono::steady_clock::now() + limit_;
    }
    changed_.notify_all();
}

void TestWatchdog::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (overdueMessage_.empty()) {
            // With an empty message the thread waits with no deadline at all.
            changed_.wait(lock);
            continue;
        }
        const auto deadline = deadline_;
        // The predicate is true when the thread is stopping or a newer watchFor replaced the
        // deadline, and then the loop starts over. It is false only on a timeout with the same
        // deadline.
        if (changed_.wait_until(lock, deadline, [&] { return stopping_ || deadline_ != deadline; })) continue;
        endOverdue(overdueMessage_);
    }
}

void TestWatchdog::endOverdue(const std::string& message) {
    std::fprintf(stderr, "\n%s The run ends here with a failure instead of a hang.\n", message.c_str());
    pthread_kill(mainThread_, stackSignal);
    // 50 waits of 100 ms bound the wait for the stack to 5 s.
    for (int waited = 0; waited < 50 && !stackWritten; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fflush(stderr);
    // _Exit skips atexit handlers and static destructors, which may be exactly what hangs.
    std::_Exit(EXIT_FAILURE);
}

} // namespace mossgrid::e2e
