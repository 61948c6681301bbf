#include "shell/MossGridPageClosing.h"

#include "support/MossGridMainQueue.h"

#include <algorithm>

namespace mossgrid {
namespace {

// How often a page that was told to close is checked while its answer is awaited, and how many
// checks without an answer and without a question on screen make it a hanging page.
constexpr double settleCheckSeconds = 1.0;
constexpr int quietChecksBeforeHang = 3;

} // namespace

std::shared_ptr<MossGridPageClosing>
MossGridPageClosing::start(std::vector<std::shared_ptr<MossGridBrowserController>> browsers,
                           std::function<void()> agreed, std::function<void()> refused) {
    std::shared_ptr<MossGridPageClosing> closing(new MossGridPageClosing(std::move(agreed), std::move(refused)));
    closing->ask(std::move(browsers));
    return closing;
}

MossGridPageClosing::~MossGridPageClosing() = default;

void MossGridPageClosing::ask(std::vector<std::shared_ptr<MossGridBrowserController>> browsers) {
    std::erase_if(browsers, [](const auto& browser) { return !browser || !browser->webView(); });
    pages_.resize(browsers.size());
    std::weak_ptr<MossGridPageClosing> weakSelf = weak_from_this();
    for (std::size_t index = 0; index < browsers.size(); ++index) {
        Page& page = pages_[index];
        page.browser = std::move(browsers[index]);
        page.refusalsBefore = page.browser->pageDialogs().leavePageRefusals();
        WebKitWebView* view = page.browser->webView()->webKitWebView();
        // The engine says "close" when the page has no leave-page handler or the user chose to leave.
        page.closed = connectSignal(view, "close", [weakSelf, index](WebKitWebView*) {
            if (auto self = weakSelf.lock()) self->pageClosed(index);
        });
        page.responsiveness =
            connectSignal(view, "notify::is-web-process-responsive", [weakSelf, index](GObject*, GParamSpec*) {
                if (auto self = weakSelf.lock()) self->pageStoppedResponding(index);
            });
    }
    if (pages_.empty()) {
        pageAgreed(0);
        return;
    }
    for (std::size_t index = 0; index < pages_.size(); ++index)
        askPage(index);
}

void MossGridPageClosing::askPage(std::size_t index) {
    // The script's answer comes after every earlier answer of the page.
    std::weak_ptr<MossGridPageClosing> weakSelf = weak_from_this();
    pages_[index].browser->webView()->evaluateJavaScript("true", [weakSelf, index](const auto&) {
        auto self = weakSelf.lock();
        if (!self || self->finished_ || self->pages_[index].agreed) return;
        // A page without a handler may answer at once, within the call.
        webkit_web_view_try_close(self->pages_[index].browser->webView()->webKitWebView());
        if (!self->refused_) return;
        // This script runs once the page has answered, its question included: a user who chose
        // to stay shows in the page's refusals by then.
        self->pages_[index].browser->webView()->evaluateJavaScript("true", [weakSelf, index](const auto&) {
            if (auto self = weakSelf.lock()) self->checkRefusal(index);
        });
    });
}

void MossGridPageClosing::pageClosed(std::size_t index) {
    if (index >= pages_.size() || pages_[index].agreed || pages_[index].settling) return;
    pages_[index].settling = true;
    // The script runs in the page only after the page has answered, question included.
    std::weak_ptr<MossGridPageClosing> weakSelf = weak_from_this();
    pages_[index].browser->webView()->evaluateJavaScript("true", [weakSelf, index](const auto&) {
        auto self = weakSelf.lock();
        if (!self) return;
        Page& page = self->pages_[index];
        page.settling = false;
        if (page.browser->pageDialogs().leavePageRefusals() == page.refusalsBefore)
            self->pageAgreed(index);
        else
            self->checkRefusal(index);
    });
    settleLater(index);
}

void MossGridPageClosing::settleLater(std::size_t index) {
    std::weak_ptr<MossGridPageClosing> weakSelf = weak_from_this();
    pages_[index].settleCheck =
        ScopedSource::once(std::chrono::duration<double>(settleCheckSeconds), [weakSelf, index] {
            auto self = weakSelf.lock();
            if (!self || self->finished_ || !self->pages_[index].settling) return;
            Page& page = self->pages_[index];
            // Waiting for the user is no hang.
            page.quietChecks = page.browser->pageDialogs().isAskingToLeavePage() ? 0 : page.quietChecks + 1;
            if (page.quietChecks < quietChecksBeforeHang) {
                self->settleLater(index);
                return;
            }
            self->endHangingPage(index);
        });
}

void MossGridPageClosing::pageAgreed(std::size_t index) {
    if (index < pages_.size()) pages_[index].agreed = true;
    if (finished_ || !std::all_of(pages_.begin(), pages_.end(), [](const Page& page) { return page.agreed; })) return;
    tell(&MossGridPageClosing::agreed_);
}

void MossGridPageClosing::checkRefusal(std::size_t index) {
    if (finished_ || !refused_ || index >= pages_.size()) return;
    const Page& page = pages_[index];
    if (page.agreed || page.browser->pageDialogs().leavePageRefusals() == page.refusalsBefore) return;
    tell(&MossGridPageClosing::refused_);
}

void MossGridPageClosing::tell(const std::function<void()> MossGridPageClosing::*answer) {
    finished_ = true;
    // Told outside the engine's signal, since whoever hears it may close the views.
    std::weak_ptr<MossGridPageClosing> weakSelf = weak_from_this();
    dispatchToMainQueue([weakSelf, answer] {
        const auto self = weakSelf.lock();
        if (self && (*self).*answer) ((*self).*answer)();
    });
}

void MossGridPageClosing::pageStoppedResponding(std::size_t index) {
    if (index >= pages_.size() || pages_[index].agreed) return;
    if (webkit_web_view_get_is_web_process_responsive(pages_[index].browser->webView()->webKitWebView())) return;
    endHangingPage(index);
}

void MossGridPageClosing::endHangingPage(std::size_t index) {
    // A page that hangs while asked, for instance in an endless leave-page handler, cannot
    // hold the application open: its process is ended and the page counts as closed.
    g_warning("A page stopped answering while asked to close; ending its web process");
    pages_[index].settling = false;
    webkit_web_view_terminate_web_process(pages_[index].browser->webView()->webKitWebView());
    pageAgreed(index);
}

} // namespace mossgrid
