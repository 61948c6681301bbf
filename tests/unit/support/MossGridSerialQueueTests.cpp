#include "support/MossGridSerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace mossgrid {
namespace {

TEST(MossGridSerialQueue, RunsWorkInSubmissionOrderOnOneThread) {
    MossGridSerialQueue queue("fr.mossgrid.test");
    std::vector<int> order;
    std::atomic<bool> allOnQueue = true;
    for (int i = 0; i < 1000; ++i) {
        queue.async([&, i] {
            if (!queue.isCurrent()) allOnQueue = false;
            order.push_back(i);
        });
    }
    queue.sync([] {});
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_TRUE(allOnQueue);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(MossGridSerialQueue, SyncFromTheQueueItselfRunsAtOnce) {
    MossGridSerialQueue queue("fr.mossgrid.test");
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
}

TEST(MossGridSerialQueue, DestructionRunsWhatIsStillQueued) {
    int done = 0;
    {
        MossGridSerialQueue queue("fr.mossgrid.test");
        for (int i = 0; i < 100; ++i)
            queue.async([&] { ++done; });
    }
    EXPECT_EQ(done, 100);
}

} // namespace
} // namespace mossgrid
