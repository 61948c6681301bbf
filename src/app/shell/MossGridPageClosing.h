#pragma once

#include "browser/MossGridBrowserController.h"
#include "support/MossGridGtk.h"
#include "support/MossGridScopedSource.h"

#include <functional>
#include <memory>
#include <vector>

namespace mossgrid {

// Asks pages whether they may close, each through its own leave-page handler (the engine shows
// the page's confirmation through the browser's dialogs), and says so once every page agreed.
// A page whose user chose to stay ends the request as refused when the requester listens for
// that, and otherwise keeps it waiting; a new request replaces it.
//
// The engine also says "close" when the page was slow to answer (it gives the page 50 ms to
// start its question), and it may still ask the question afterwards. So "close" only counts once
// the page has finished answering, and not if the user chose to stay meanwhile. A page is asked
// only once its answer to an earlier question has arrived: the engine drops the answer to a
// question asked while an older one is still on its way. A page that stops answering while no
// question is on screen is hanging in its handler: its process is ended and it counts as closed.
class MossGridPageClosing : public std::enable_shared_from_this<MossGridPageClosing> {
public:
    static std::shared_ptr<MossGridPageClosing> start(std::vector<std::shared_ptr<MossGridBrowserController>> browsers,
                                                      std::function<void()> agreed,
                                                      std::function<void()> refused = nullptr);
    ~MossGridPageClosing();
    MossGridPageClosing(const MossGridPageClosing&) = delete;
    MossGridPageClosing& operator=(const MossGridPageClosing&) = delete;

    bool isFinished() const { return finished_; }

private:
    struct Page {
        std::shared_ptr<MossGridBrowserController> browser;
        bool agreed = false;
        // Refusals the page had before it was asked: one more means the user chose to stay.
        int refusalsBefore = 0;
        bool settling = false;
        // Settling checks that ran out while no question was on screen.
        int quietChecks = 0;
        MossGridSignalConnection closed;
        MossGridSignalConnection responsiveness;
        ScopedSource settleCheck;
    };

    MossGridPageClosing(std::function<void()> agreed, std::function<void()> refused)
        : agreed_(std::move(agreed)), refused_(std::move(refused)) {}
    void ask(std::vector<std::shared_ptr<MossGridBrowserController>> browsers);
    void askPage(std::size_t index);
    void pageClosed(std::size_t index);
    void settleLater(std::size_t index);
    void pageAgreed(std::size_t index);
    // The page's user chose to stay, as its count of refusals shows once it has answered.
    void checkRefusal(std::size_t index);
    void tell(const std::function<void()> MossGridPageClosing::*answer);
    void pageStoppedResponding(std::size_t index);
    void endHangingPage(std::size_t index);

    std::vector<Page> pages_;
    std::function<void()> agreed_;
    std::function<void()> refused_;
    bool finished_ = false;
};

} // namespace mossgrid
