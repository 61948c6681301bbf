/*
 * Decides when the page behind the error view is reloaded after the network returns, as a state
 * machine driven by the caller's reports and times. errorShown arms waiting only for network
 * failures, and the first available change records its time. next schedules the reload for the
 * later of settling after that change and typingPause after the last key. The caller comes back
 * through timeCame until a reload is returned, which clears the pending change.
 */
#include "browser/MossGridNetworkRecovery.h"

#include "support/MossGridError.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace mossgrid {
namespace {

// The GIO error codes that count as the network failing; any other G_IO_ERROR code does not.
constexpr std::array networkInputOutputCodes{
    G_IO_ERROR_CONNECTION_REFUSED, G_IO_ERROR_NETWORK_UNREACHABLE, G_IO_ERROR_HOST_UNREACHABLE,
    G_IO_ERROR_TIMED_OUT,          G_IO_ERROR_CONNECTION_CLOSED,   G_IO_ERROR_BROKEN_PIPE,
    G_IO_ERROR_NOT_CONNECTED,      G_IO_ERROR_HOST_NOT_FOUND,
};

} // namespace

bool isNetworkFailure(const MossGridError& error) {
    const std::string_view domain = error.domain;
    // Any resolver error counts, whatever its code.
    if (domain == g_quark_to_string(G_RESOLVER_ERROR)) return true;
    if (domain == g_quark_to_string(G_IO_ERROR))
        return std::find(networkInputOutputCodes.begin(), networkInputOutputCodes.end(), error.code) !=
               networkInputOutputCodes.end();
    // The application's own watchdog ends a load that never finishes with a timeout.
    return domain == NSURLErrorDomain && error.code == NSURLErrorTimedOut;
}

void MossGridNetworkRecovery::errorShown(const MossGridError& failure) {
    // A failure that is not the network's clears waiting, so later network changes do nothing.
    waiting_ = isNetworkFailure(failure);
    // Only a change that comes after the failure brings the page back.
    pendingChange_.reset();
}

void MossGridNetworkRecovery::errorHidden() {
    waiting_ = false;
    pendingChange_.reset();
}

void MossGridNetworkRecovery::keyPressed(Clock::time_point now) { lastKey_ = now; }

MossGridNetworkRecovery::Step MossGridNetworkRecovery::networkChanged(bool available, Clock::time_point now) {
    if (!waiting_) return {};
    if (!available) {
        // When the network goes away, a pending change is dropped, so its return starts the
        // settling again.
        pendingChange_.reset();
        return {};
    }
    // A change while one is already waiting to be answered joins it.
    if (pendingChange_) return {};
    pendingChange_ = now;
    return next(now);
}

MossGridNetworkRecovery::Step MossGridNetworkRecovery::timeCame(Clock::time_point now) {
    if (!waiting_ || !pendingChange_) return {};
    return next(now);
}

MossGridNetworkRecovery::Step MossGridNetworkRecovery::next(Clock::time_point now) {
    // Example: change at 0 s and key at 0.3 s give due = max(0.5 s, 2.3 s) = 2.3 s, so timeCame at
    // 1 s returns askAgainAt 2.3 s; lastKey_ is never cleared.
    Clock::time_point due = *pendingChange_ + settling;
    if (lastKey_) due = std::max(due, *lastKey_ + typingPause);
    if (now < due) return {.reloadNow = false, .askAgainAt = due};
    pendingChange_.reset();
    return {.reloadNow = true, .askAgainAt = std::nullopt};
}

} // namespace mossgrid
