#pragma once

#include "engine/MossGridEngine.h"

#include <string>
#include <vector>

namespace mossgrid::testing {

// A web view that remembers what the core asked of it. Its address is set by the test.
class MossGridFakeWebView final : public MossGridWebView {
public:
    void evaluateJavaScript(const std::string& source, MossGridJavaScriptCompletion completion = {}) override {
        evaluatedScripts.push_back(source);
        if (completion) completion(nextEvaluationResult);
    }
    void load(const MossGridURLRequest& request) override { loadedRequests.push_back(request); }
    void reload() override { ++reloads; }
    void reloadFromOrigin() override { ++reloadsFromOrigin; }
    void removeCacheData(std::function<void()> completion) override {
        ++cacheRemovals;
        if (completion) completion();
    }
    std::optional<MossGridUrl> url() const override { return currentURL; }
    double estimatedProgress() const override { return progress; }
    bool isLoading() const override { return loading; }

    void showAddress(const std::string& address) { currentURL = MossGridUrl::parse(address); }

    std::optional<MossGridUrl> currentURL;
    double progress = 0.0;
    bool loading = false;
    MossGridResult<nlohmann::json> nextEvaluationResult = nlohmann::json();
    std::vector<std::string> evaluatedScripts;
    std::vector<MossGridURLRequest> loadedRequests;
    int reloads = 0;
    int reloadsFromOrigin = 0;
    int cacheRemovals = 0;
};

} // namespace mossgrid::testing
