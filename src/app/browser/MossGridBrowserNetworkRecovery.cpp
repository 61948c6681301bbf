#include "browser/MossGridBrowserController.h"

#include "support/MossGridMainQueue.h"

#include <algorithm>
#include <chrono>

namespace mossgrid {

// The desktop's network monitor (routes through netlink, or the network manager where one
// runs) tells of every change; the rule decides whether and when the page comes back.
void MossGridBrowserController::reloadWhenTheNetworkReturns() {
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    using Changed = std::function<void(GNetworkMonitor*, gboolean)>;
    networkChanges_ = connectSignal(
        g_network_monitor_get_default(), "network-changed", Changed([weakSelf](GNetworkMonitor*, gboolean available) {
            auto self = weakSelf.lock();
            if (!self) return;
            self->followNetworkRecovery(
                self->networkRecovery_.networkChanged(available, MossGridNetworkRecovery::Clock::now()));
        }));
}

void MossGridBrowserController::followNetworkRecovery(MossGridNetworkRecovery::Step step) {
    if (step.reloadNow) {
        g_debug("The network came back: reloading the page that could not be opened");
        retryAfterError();
        return;
    }
    if (!step.askAgainAt) return;
    const auto wait = std::chrono::duration<double>(*step.askAgainAt - MossGridNetworkRecovery::Clock::now());
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    dispatchToMainQueueAfter(std::max(0.0, wait.count()), [weakSelf] {
        if (auto self = weakSelf.lock())
            self->followNetworkRecovery(self->networkRecovery_.timeCame(MossGridNetworkRecovery::Clock::now()));
    });
}

} // namespace mossgrid
