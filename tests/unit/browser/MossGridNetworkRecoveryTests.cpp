/*
 * Drives MossGridNetworkRecovery through scripted calls: errorShown and errorHidden for the error
 * view, networkChanged and keyPressed as events, and timeCame when a requested time is reached.
 * Each call may return a Step saying to reload now and/or when to call timeCame again, which is
 * how the caller is told to arm a timer. All times are fixed offsets from one chosen instant, so
 * no test reads a real clock. isNetworkFailure decides which shown errors make the recovery wait
 * for the network at all.
 */
#include "browser/MossGridNetworkRecovery.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mossgrid {
namespace {

using Clock = MossGridNetworkRecovery::Clock;
using Step = MossGridNetworkRecovery::Step;
using namespace std::chrono_literals;

// An arbitrary fixed instant. Every event time below is an offset from it, which keeps the tests
// deterministic.
const Clock::time_point start{std::chrono::hours(1)};

// The domain is the GIO quark's string name, which is how a GLib error's domain reaches a
// MossGridError.
MossGridError ioError(GIOErrorEnum code) { return {g_quark_to_string(G_IO_ERROR), code, "io", {}}; }
MossGridError networkDown() { return ioError(G_IO_ERROR_NETWORK_UNREACHABLE); }

TEST(MossGridNetworkRecoveryTest, OnlyFailuresOfTheNetworkWaitForIt) {
    const struct {
        const char* name;
        MossGridError error;
        bool network;
    } rows[] = {
        {"refused", ioError(G_IO_ERROR_CONNECTION_REFUSED), true},
        {"no route", ioError(G_IO_ERROR_NETWORK_UNREACHABLE), true},
        {"host unreachable", ioError(G_IO_ERROR_HOST_UNREACHABLE), true},
        {"timed out", ioError(G_IO_ERROR_TIMED_OUT), true},
        {"cut", ioError(G_IO_ERROR_CONNECTION_CLOSED), true},
        {"name not found", {g_quark_to_string(G_RESOLVER_ERROR), G_RESOLVER_ERROR_NOT_FOUND, "dns", {}}, true},
        {"name lookup failed",
         {g_quark_to_string(G_RESOLVER_ERROR), G_RESOLVER_ERROR_TEMPORARY_FAILURE, "dns", {}},
         true},
        {"watchdog", {std::string(NSURLErrorDomain), NSURLErrorTimedOut, "expiré", {}}, true},
        {"cancelled", {std::string(NSURLErrorDomain), NSURLErrorCancelled, "annulé", {}}, false},
        {"permission", ioError(G_IO_ERROR_PERMISSION_DENIED), false},
        {"certificate", {g_quark_to_string(G_TLS_ERROR), G_TLS_ERROR_BAD_CERTIFICATE, "tls", {}}, false},
        {"engine ended", {"MossGridWebKit", 1, "arrêté", {}}, false},
        {"same code, other domain", {"WebKitNetworkError", G_IO_ERROR_CONNECTION_REFUSED, "x", {}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isNetworkFailure(row.error), row.network);
        // A new recovery for each row, so one row's state cannot affect the next.
        MossGridNetworkRecovery recovery;
        recovery.errorShown(row.error);
        EXPECT_EQ(recovery.waitsForNetwork(), row.network);
        // A network coming up asks for a later time only when the shown error was a network
        // failure.
        const Step step = recovery.networkChanged(true, start);
        EXPECT_EQ(step.askAgainAt.has_value(), row.network);
    }
}

TEST(MossGridNetworkRecoveryTest, TheNetworkComingBackReloadsOnceAfterItSettles) {
    MossGridNetworkRecovery recovery;
    recovery.errorShown(networkDown());
    // The first change after the failure does not reload at once. It schedules a check one
    // settling period later.
    EXPECT_EQ(recovery.networkChanged(true, start), (Step{false, start + MossGridNetworkRecovery::settling}));
    // More news of the same change before the reload joins it.
    EXPECT_EQ(recovery.networkChanged(true, start + 100ms), Step{});
    // An early timeCame answers with the same deadline again, so the caller re-arms its timer
    // instead of reloading.
    EXPECT_EQ(recovery.timeCame(start + 100ms), (Step{false, start + MossGridNetworkRecovery::settling}));
    EXPECT_EQ(recovery.timeCame(start + MossGridNetworkRecovery::settling), (Step{true, std::nullopt}));
    // Answered: the time coming again reloads nothing more.
    EXPECT_EQ(recovery.timeCame(start + 10s), Step{});
}

TEST(MossGridNetworkRecoveryTest, ANetworkThatGoesAgainBeforeTheReloadCancelsIt) {
    MossGridNetworkRecovery recovery;
    recovery.errorShown(networkDown());
    ASSERT_TRUE(recovery.networkChanged(true, start).askAgainAt);
    // The network going down before the deadline drops the pending reload, and the later timeCame
    // finds nothing to do.
    EXPECT_EQ(recovery.networkChanged(false, start + 100ms), Step{});
    EXPECT_EQ(recovery.timeCame(start + 1s), Step{});
    // It comes back: a new change, a new reload.
    EXPECT_EQ(recovery.networkChanged(true, start + 2s), (Step{false, start + 2s + MossGridNetworkRecovery::settling}));
    EXPECT_TRUE(recovery.timeCame(start + 3s).reloadNow);
}

TEST(MossGridNetworkRecoveryTest, EachChangeReloadsAtMostOnceWhileTheNetworkStillFails) {
    MossGridNetworkRecovery recovery;
    recovery.errorShown(networkDown());
    ASSERT_TRUE(recovery.networkChanged(true, start).askAgainAt);
    ASSERT_TRUE(recovery.timeCame(start + 1s).reloadNow);
    // The reload starts a load, which hides the view, and fails again.
    recovery.errorHidden();
    recovery.errorShown(networkDown());
    // The change that already caused one reload is used up, so the new failure waits even though
    // the network is up.
    EXPECT_EQ(recovery.timeCame(start + 2s), Step{});
    EXPECT_TRUE(recovery.waitsForNetwork());
    // Only the next change tries again.
    ASSERT_TRUE(recovery.networkChanged(true, start + 5s).askAgainAt);
    EXPECT_TRUE(recovery.timeCame(start + 6s).reloadNow);
}

TEST(MossGridNetworkRecoveryTest, TypingHoldsTheReloadUntilTheKeysPause) {
    MossGridNetworkRecovery recovery;
    recovery.errorShown(networkDown());
    recovery.keyPressed(start);
    // A key pressed just before the change moves the deadline to one typing pause after that key
    // instead of one settling period after the change.
    EXPECT_EQ(recovery.networkChanged(true, start + 100ms),
              (Step{false, start + MossGridNetworkRecovery::typingPause}));
    recovery.keyPressed(start + 1s);
    // Another key at start + 1s pushes the deadline to one typing pause after it. The time that
    // was due then yields only the new deadline.
    EXPECT_EQ(recovery.timeCame(start + MossGridNetworkRecovery::typingPause),
              (Step{false, start + 1s + MossGridNetworkRecovery::typingPause}));
    EXPECT_EQ(recovery.timeCame(start + 1s + MossGridNetworkRecovery::typingPause), (Step{true, std::nullopt}));
}

TEST(MossGridNetworkRecoveryTest, NothingReloadsOnceTheErrorIsGoneOrWithoutIt) {
    MossGridNetworkRecovery fresh;
    // With no error shown, the network coming up schedules nothing.
    EXPECT_EQ(fresh.networkChanged(true, start), Step{});

    MossGridNetworkRecovery retried;
    retried.errorShown(networkDown());
    ASSERT_TRUE(retried.networkChanged(true, start).askAgainAt);
    // The user pressed "Réessayer" first: the load hid the view.
    retried.errorHidden();
    EXPECT_EQ(retried.timeCame(start + 1s), Step{});
    EXPECT_EQ(retried.networkChanged(true, start + 2s), Step{});

    // A change that came before the failure does not count for it.
    MossGridNetworkRecovery early;
    // A change that came before the failure is not remembered, so the failure shown afterwards
    // gets no reload from it.
    EXPECT_EQ(early.networkChanged(true, start), Step{});
    early.errorShown(networkDown());
    EXPECT_EQ(early.timeCame(start + 1s), Step{});
}

} // namespace
} // namespace mossgrid
