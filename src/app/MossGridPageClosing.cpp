#include "MossGridPageClosing.h"

#include "support/MossGridMainQueue.h"

#include <algorithm>

namespace mossgrid {

std::shared_ptr<MossGridPageClosing> MossGridPageClosing::start(
    std::vector<std::shared_ptr<MossGridBrowserController>> browsers, std::function<void()> agreed) {
    std::shared_ptr<MossGridPageClosing> closing(new MossGridPageClosing(std::move(agreed)));
    closing->ask(std::move(browsers));
    return closing;
}

MossGridPageClosing::~MossGridPageClosing() = default;

void MossGridPageClosing::ask(std::vector<std::shared_ptr<MossGridBrowserController>> browsers) {
    std::erase_if(browsers, [](const auto& browser) { return !browser || !browser->webView; });
    pages_.resize(browsers.size());
    std::weak_ptr<MossGridPageClosing> weakSelf = weak_from_this();
    for (std::size_t index = 0; index < browsers.size(); ++index) {
        Page& page = pages_[index];
        page.browser = std::move(browsers[index]);
        WebKitWebView* view = page.browser->webView->webKitWebView();
        // The engine says "close" when the page has no leave-page handler or the user chose to leave.
        page.closed = connectSignal(view, "close", std::function<void(WebKitWebView*)>([weakSelf, index](WebKitWebView*) {
                                        if (auto self = weakSelf.lock()) self->pageAgreed(index);
                                    }));
        using Notify = std::function<void(GObject*, GParamSpec*)>;
        page.responsiveness = connectSignal(view, "notify::is-web-process-responsive",
                                            Notify([weakSelf, index](GObject*, GParamSpec*) {
                                                if (auto self = weakSelf.lock()) self->pageStoppedResponding(index);
                                            }));
    }
    if (pages_.empty()) {
        pageAgreed(0);
        return;
    }
    // Asked one after the other: each call may answer at once when the page has no handler.
    for (std::size_t index = 0; index < pages_.size() && !finished_; ++index)
        webkit_web_view_try_close(pages_[index].browser->webView->webKitWebView());
}

void MossGridPageClosing::pageAgreed(std::size_t index) {
    if (index < pages_.size()) pages_[index].agreed = true;
    if (finished_ || !std::all_of(pages_.begin(), pages_.end(), [](const Page& page) { return page.agreed; })) return;
    finished_ = true;
    // Told outside the engine's signal, since whoever hears it may close the views.
    std::weak_ptr<MossGridPageClosing> weakSelf = weak_from_this();
    dispatchToMainQueue([weakSelf] {
        if (auto self = weakSelf.lock(); self && self->agreed_) self->agreed_();
    });
}

void MossGridPageClosing::pageStoppedResponding(std::size_t index) {
    if (index >= pages_.size() || pages_[index].agreed) return;
    WebKitWebView* view = pages_[index].browser->webView->webKitWebView();
    if (webkit_web_view_get_is_web_process_responsive(view)) return;
    // A page that hangs while asked, for instance in an endless leave-page handler, cannot
    // hold the application open: its process is ended and the page counts as closed.
    g_warning("A page stopped responding while asked to close; ending its web process");
    webkit_web_view_terminate_web_process(view);
    pageAgreed(index);
}

} // namespace mossgrid
