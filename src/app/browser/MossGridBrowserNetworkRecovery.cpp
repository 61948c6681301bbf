#include "browser/MossGridBrowserController.h"

#include <chrono>

namespace mossgrid {

// The desktop's network monitor (routes through netlink, or the network manager where one
// runs) tells of every change; the rule decides whether and when the page comes back.
void MossGridBrowserController::reloadWhenTheNetworkReturns() {
    networkChanges_ = connectSignal(g_network_monitor_get_default(), "network-changed", weak_from_this(),
                                    &MossGridBrowserController::networkChanged);
}

void MossGridBrowserController::networkChanged(GNetworkMonitor*, gboolean available) {
    followNetworkRecovery(networkRecovery_.networkChanged(available, MossGridNetworkRecovery::Clock::now()));
}

void MossGridBrowserController::followNetworkRecovery(MossGridNetworkRecovery::Step step) {
    if (step.reloadNow) {
        g_debug("The network came back: reloading the page that could not be opened");
        networkRecheck_.reset();
        retryAfterError();
        return;
    }
    if (!step.askAgainAt) return;
    // The rule asks again once; a later change that asks again replaces the question.
    networkRecheck_ = ScopedSource::once(*step.askAgainAt - MossGridNetworkRecovery::Clock::now(), [this] {
        followNetworkRecovery(networkRecovery_.timeCame(MossGridNetworkRecovery::Clock::now()));
    });
}

} // namespace mossgrid
