#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mossgrid {

// One worker thread running submitted work in submission order. The stores own their files
// and the secret item through one of these, so their state needs no further locking.
class MossGridSerialQueue {
public:
    explicit MossGridSerialQueue(std::string label);
    // Runs what is still queued, then stops the worker.
    ~MossGridSerialQueue();

    MossGridSerialQueue(const MossGridSerialQueue&) = delete;
    MossGridSerialQueue& operator=(const MossGridSerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs the work on the queue and waits for it. On the queue itself it runs at once,
    // since waiting there would never end.
    void sync(const std::function<void()>& work);
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace mossgrid
