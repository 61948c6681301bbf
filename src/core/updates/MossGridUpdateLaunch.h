#pragma once

#include <functional>
#include <memory>

namespace mossgrid {

// Starts the update machinery once per session: after a delay, or earlier on demand,
// whichever comes first. Owned through a shared_ptr so that the delayed callback can hold it
// weakly.
class MossGridUpdateLaunch : public std::enable_shared_from_this<MossGridUpdateLaunch> {
public:
    using Action = std::function<void()>;
    // Runs the callback once after the delay in seconds.
    using Scheduler = std::function<void(double seconds, std::function<void()> callback)>;

    static constexpr double delay = 5.0;

    static std::shared_ptr<MossGridUpdateLaunch> create();

    // Asks the scheduler, once, to start after the delay; ignored once scheduled or started.
    void schedule(const Scheduler& scheduler, Action action);
    // Starts at once unless already started; returns whether it ran the action.
    bool runOnce(const Action& action);

    bool scheduled() const { return scheduled_; }
    bool started() const { return started_; }

private:
    MossGridUpdateLaunch() = default;

    bool scheduled_ = false;
    bool started_ = false;
};

} // namespace mossgrid
