#pragma once

#include "engine/MossGridEngine.h"
#include "support/MossGridGtk.h"

#include <webkit/webkit.h>

#include <memory>

namespace mossgrid {

// The engine interface on a WebKitGTK web view. Script messages come from the web-process
// extension as user messages that carry the sending frame's facts; each one goes to the
// handler that the configuration registered under its channel name.
class MossGridWebKitWebView final : public MossGridWebView, public std::enable_shared_from_this<MossGridWebKitWebView> {
public:
    static std::shared_ptr<MossGridWebKitWebView> create(MossGridWebViewConfiguration configuration);
    ~MossGridWebKitWebView() override;

    void evaluateJavaScript(const std::string& source, MossGridJavaScriptCompletion completion = {}) override;
    void load(const MossGridURLRequest& request) override;
    void reload() override;
    void reloadFromOrigin() override;
    void removeCacheData(std::function<void()> completion) override;
    std::optional<MossGridUrl> url() const override;
    MossGridCommittedDocument committedDocument() const override { return committed_; }
    double estimatedProgress() const override;
    bool isLoading() const override;

    WebKitWebView* webKitWebView() const { return view_.get(); }
    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    const MossGridWebViewConfiguration& configuration() const { return configuration_; }

private:
    explicit MossGridWebKitWebView(MossGridWebViewConfiguration configuration);
    void deliverScriptMessage(WebKitUserMessage* message);

    MossGridWebViewConfiguration configuration_;
    MossGridObject<WebKitWebView> view_;
    MossGridSignalConnection userMessages_;
    MossGridSignalConnection commits_;
    MossGridSignalConnection processEnds_;
    MossGridCommittedDocument committed_;
};

// The value of an evaluated script or a posted body, converted as the engine interface says.
// A value that JSON cannot hold (a function, a promise) is absent.
std::optional<nlohmann::json> convertJavaScriptValue(JSCValue* value);

} // namespace mossgrid
