#pragma once

#include "engine/MossGridEngine.h"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A web view without an engine, for core tests of the bridges: it records what the core asks
// of it, delivers script messages to the channels registered on its configuration, and answers
// evaluated scripts with results the test queues.
namespace mossgrid::testing {

class MossGridFakeWebView final : public MossGridWebView, public std::enable_shared_from_this<MossGridFakeWebView> {
public:
    explicit MossGridFakeWebView(MossGridWebViewConfiguration configuration = {})
        : configuration_(std::move(configuration)) {}

    struct Evaluation {
        std::string source;
        bool wantsCompletion = false;
    };

    // The engine's side.
    void evaluateJavaScript(const std::string& source, MossGridJavaScriptCompletion completion = {}) override {
        evaluations.push_back({source, static_cast<bool>(completion)});
        if (completion) pendingCompletions_.push_back(std::move(completion));
    }
    void load(const MossGridURLRequest& request) override {
        loadedRequests.push_back(request);
        currentURL = request.url;
    }
    void reload() override { ++reloadCount; }
    void reloadFromOrigin() override { ++reloadFromOriginCount; }
    void removeCacheData(std::function<void()> completion) override {
        ++cacheRemovalCount;
        pendingCacheRemovals_.push_back(std::move(completion));
    }
    std::optional<MossGridUrl> url() const override { return currentURL; }
    MossGridCommittedDocument committedDocument() const override { return {currentURL, documentSerial}; }
    double estimatedProgress() const override { return progress; }
    bool isLoading() const override { return loading; }

    // The test's side.

    // Delivers a message as the page would post it; false when no channel bears the name.
    bool post(std::string name, nlohmann::json body, MossGridFrameInfo frameInfo) {
        const auto* handler = configuration_.scriptMessageHandler(name);
        if (!handler) return false;
        (*handler)(MossGridScriptMessage{std::move(name), std::move(body), std::move(frameInfo), weak_from_this()});
        return true;
    }

    // A frame of the given address: main frame or not, its origin read from the address.
    static MossGridFrameInfo frame(std::string_view address, bool isMainFrame = true) {
        MossGridFrameInfo info;
        info.isMainFrame = isMainFrame;
        info.requestURL = MossGridUrl::parse(address);
        if (info.requestURL && info.requestURL->host()) {
            info.securityOrigin.protocol = info.requestURL->scheme();
            info.securityOrigin.host = *info.requestURL->host();
            const auto port = info.requestURL->port();
            info.securityOrigin.port = port && *port != 443 && *port != 80 ? *port : 0;
        }
        return info;
    }

    // Answers the oldest evaluation that waits for a completion; false when none waits.
    bool completeNextEvaluation(MossGridResult<nlohmann::json> result) {
        if (pendingCompletions_.empty()) return false;
        auto completion = std::move(pendingCompletions_.front());
        pendingCompletions_.pop_front();
        completion(std::move(result));
        return true;
    }

    // Finishes the oldest cache removal; false when none is pending.
    bool completeNextCacheRemoval() {
        if (pendingCacheRemovals_.empty()) return false;
        auto completion = std::move(pendingCacheRemovals_.front());
        pendingCacheRemovals_.pop_front();
        if (completion) completion();
        return true;
    }

    const MossGridWebViewConfiguration& configuration() const { return configuration_; }

    std::vector<Evaluation> evaluations;
    std::vector<MossGridURLRequest> loadedRequests;
    int reloadCount = 0;
    int reloadFromOriginCount = 0;
    int cacheRemovalCount = 0;
    std::optional<MossGridUrl> currentURL;
    std::uint64_t documentSerial = 1;
    double progress = 0.0;
    bool loading = false;

private:
    MossGridWebViewConfiguration configuration_;
    std::deque<MossGridJavaScriptCompletion> pendingCompletions_;
    std::deque<std::function<void()>> pendingCacheRemovals_;
};

} // namespace mossgrid::testing
