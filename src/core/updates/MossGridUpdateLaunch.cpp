/*
 * Runs an action at most once: the delayed callback from schedule and a direct runOnce both test
 * and set started_, so whichever comes first wins and the other does nothing.
 */
#include "updates/MossGridUpdateLaunch.h"

namespace mossgrid {

std::shared_ptr<MossGridUpdateLaunch> MossGridUpdateLaunch::create() {
    return std::shared_ptr<MossGridUpdateLaunch>(new MossGridUpdateLaunch());
}

void MossGridUpdateLaunch::schedule(const Scheduler& scheduler, Action action) {
    if (scheduled_ || started_) return;
    scheduled_ = true;
    // A weak reference lets the object be destroyed before the delay ends; the callback then finds
    // nothing and does nothing.
    std::weak_ptr<MossGridUpdateLaunch> weakLaunch = weak_from_this();
    scheduler(delay, [weakLaunch, action = std::move(action)] {
        const auto launch = weakLaunch.lock();
        if (!launch || launch->started_) return;
        launch->started_ = true;
        action();
    });
}

bool MossGridUpdateLaunch::runOnce(const Action& action) {
    if (started_) return false;
    started_ = true;
    action();
    return true;
}

} // namespace mossgrid
