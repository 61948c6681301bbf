/*
 * Tests that the update launch object starts its work once, either through the delayed path it
 * asks a scheduler for or through an immediate runOnce call. A recording scheduler stores each
 * requested delay and callback, so the test decides when the delay fires. The fixture counts how
 * often each path ran. The tests cover scheduling twice, runOnce winning before the delay,
 * scheduling after a start, and a callback that outlives its launch object.
 */
#include "updates/MossGridUpdateLaunch.h"

#include <gtest/gtest.h>

#include <vector>

namespace mossgrid {
namespace {

// Keeps what the launch object asked for so that the test decides when the delay fires.
struct RecordingScheduler {
    // One entry per scheduler call, in call order; comparing this vector checks both the delay and
    // that a repeated request made no further call.
    std::vector<double> delays;
    std::vector<std::function<void()>> callbacks;

    // The returned scheduler captures this recorder by pointer, so the recorder must outlive every
    // use of it; the fixture owns both.
    MossGridUpdateLaunch::Scheduler scheduler() {
        return [this](double seconds, std::function<void()> callback) {
            delays.push_back(seconds);
            callbacks.push_back(std::move(callback));
        };
    }
    // Runs every stored callback in order, standing in for the delay elapsing.
    void fire() {
        for (auto& callback : callbacks)
            callback();
    }
};

struct LaunchTest : testing::Test {
    // Held through a shared_ptr so that the last test can release it while the scheduler still
    // holds its callback.
    std::shared_ptr<MossGridUpdateLaunch> launch = MossGridUpdateLaunch::create();
    RecordingScheduler scheduler;
    int delayedRuns = 0;
    int immediateRuns = 0;

    void schedule() {
        launch->schedule(scheduler.scheduler(), [this] { ++delayedRuns; });
    }
    // Returns whether this call was the one that started the work.
    bool runOnce() {
        return launch->runOnce([this] { ++immediateRuns; });
    }
};

TEST_F(LaunchTest, SchedulesOnceWithTheFiveSecondDelayAndStartsWhenItFires) {
    schedule();
    schedule();
    // Two schedule calls gave one scheduler call, of 5.0 seconds.
    ASSERT_EQ(scheduler.delays, std::vector<double>{5.0});
    EXPECT_TRUE(launch->scheduled());
    EXPECT_FALSE(launch->started());
    EXPECT_EQ(delayedRuns, 0);

    scheduler.fire();
    EXPECT_EQ(delayedRuns, 1);
    EXPECT_TRUE(launch->started());

    // Later requests do nothing: the start already happened.
    EXPECT_FALSE(runOnce());
    schedule();
    EXPECT_EQ(immediateRuns, 0);
    EXPECT_EQ(scheduler.delays.size(), 1u);
}

TEST_F(LaunchTest, RunOnceBeforeTheDelayWinsAndTheDelayThenDoesNothing) {
    schedule();
    EXPECT_TRUE(runOnce());
    EXPECT_EQ(immediateRuns, 1);
    EXPECT_FALSE(runOnce());
    scheduler.fire();
    EXPECT_EQ(delayedRuns, 0);
    EXPECT_EQ(immediateRuns, 1);
}

TEST_F(LaunchTest, ScheduleAfterRunOnceDoesNotCallTheScheduler) {
    EXPECT_TRUE(runOnce());
    schedule();
    EXPECT_TRUE(scheduler.delays.empty());
    EXPECT_FALSE(launch->scheduled());
}

TEST_F(LaunchTest, ReleasedLaunchObjectMakesTheCallbackDoNothing) {
    schedule();
    // Drops the fixture's only handle before the callback fires; the callback then runs nothing.
    launch.reset();
    scheduler.fire();
    EXPECT_EQ(delayedRuns, 0);
}

} // namespace
} // namespace mossgrid
