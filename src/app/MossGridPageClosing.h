#pragma once

#include "MossGridBrowserController.h"
#include "MossGridGtk.h"

#include <functional>
#include <memory>
#include <vector>

namespace mossgrid {

// Asks pages whether they may close, each through its own leave-page handler (the engine shows
// the page's confirmation through the browser's dialogs), and says so once every page agreed.
// A page that refuses keeps the request waiting; a new request replaces it.
class MossGridPageClosing : public std::enable_shared_from_this<MossGridPageClosing> {
public:
    static std::shared_ptr<MossGridPageClosing> start(std::vector<std::shared_ptr<MossGridBrowserController>> browsers,
                                                      std::function<void()> agreed);
    ~MossGridPageClosing();
    MossGridPageClosing(const MossGridPageClosing&) = delete;
    MossGridPageClosing& operator=(const MossGridPageClosing&) = delete;

    bool isFinished() const { return finished_; }

private:
    struct Page {
        std::shared_ptr<MossGridBrowserController> browser;
        bool agreed = false;
        MossGridSignalConnection closed;
        MossGridSignalConnection responsiveness;
    };

    explicit MossGridPageClosing(std::function<void()> agreed) : agreed_(std::move(agreed)) {}
    void ask(std::vector<std::shared_ptr<MossGridBrowserController>> browsers);
    void pageAgreed(std::size_t index);
    void pageStoppedResponding(std::size_t index);

    std::vector<Page> pages_;
    std::function<void()> agreed_;
    bool finished_ = false;
};

} // namespace mossgrid
