/*
 * Runs queued callables on one worker thread. async appends under the mutex and wakes the worker;
 * run pops items in order and calls each outside the lock; sync blocks on a promise that its own
 * queued item sets.
 */
#include "support/MossGridSerialQueue.h"

#include <future>

namespace mossgrid {

// worker_ is the last member, so the mutex, the condition and the deque exist before the thread
// enters run().
MossGridSerialQueue::MossGridSerialQueue(std::string label) : label_(std::move(label)), worker_([this] { run(); }) {}

MossGridSerialQueue::~MossGridSerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void MossGridSerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void MossGridSerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // The captured references stay valid because finished.wait() holds this frame until the item
    // has run.
    async([&work, &done] {
        work();
        done.set_value();
    });
    finished.wait();
}

bool MossGridSerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void MossGridSerialQueue::run() {
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // Awake with an empty deque only when stopping, so every queued item runs before the
            // worker returns and join() ends.
            if (pending_.empty()) return;
            work = std::move(pending_.front());
            pending_.pop_front();
        }
        // Called without the lock, so the work may itself call async on this queue.
        work();
    }
}

} // namespace mossgrid
