#pragma once

#include "support/MossGridError.h"

#include <chrono>
#include <optional>

namespace mossgrid {

// Whether a failed load failed because the network did: no route, no answer, a name that does
// not resolve, a connection refused or cut, a request that timed out. Certificate errors, HTTP
// statuses and the engine's own failures are not the network's.
bool isNetworkFailure(const MossGridError& error);

// When the error view shows because the network failed, the page comes back by itself once the
// network does: one reload for each change of the network, a short while after the change so
// that a burst of route changes counts as one, and never while the user is typing in the
// window. Pure: the caller says what happened and when, and runs the reload it is told to.
class MossGridNetworkRecovery {
public:
    using Clock = std::chrono::steady_clock;
    // How long the network is left to settle after a change before the page is reloaded.
    static constexpr Clock::duration settling = std::chrono::milliseconds(500);
    // A key pressed less than this long ago means the user is still typing.
    static constexpr Clock::duration typingPause = std::chrono::seconds(2);

    // What the caller does next: nothing, reload now, or ask again at the given time.
    struct Step {
        bool reloadNow = false;
        std::optional<Clock::time_point> askAgainAt;

        bool operator==(const Step&) const = default;
    };

    // The error view shows for this failure, or goes away.
    void errorShown(const MossGridError& failure);
    void errorHidden();
    void keyPressed(Clock::time_point now);
    // The network monitor reported a change; `available` is its view of the network after it.
    Step networkChanged(bool available, Clock::time_point now);
    // The time given by an earlier step has come.
    Step timeCame(Clock::time_point now);

    bool waitsForNetwork() const { return waiting_; }

private:
    Step next(Clock::time_point now);

    bool waiting_ = false;
    // When the change of the network that has not been answered with a reload yet came.
    std::optional<Clock::time_point> pendingChange_;
    std::optional<Clock::time_point> lastKey_;
};

} // namespace mossgrid
