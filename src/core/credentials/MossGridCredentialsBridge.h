#pragma once

#include "credentials/MossGridCredentialRequest.h"
#include "credentials/MossGridCredentialStore.h"
#include "engine/MossGridEngine.h"
#include "support/MossGridBundle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// Serves the login page's requests for remembered accounts: the gate on the main thread, the
// store's work on its queue, the reply back on the main thread, delivered only while the web
// view still shows the login page that asked.
class MossGridCredentialsMessageHandler {
public:
    static constexpr std::string_view name = "mossgridCredentials";
    static constexpr std::string_view failureText = "Impossible d’accéder aux identifiants dans le Trousseau macOS.";

    // Beyond this many requests waiting for the store, a request gets the failure reply at once.
    static constexpr int maxRequestsInFlight = 16;

    explicit MossGridCredentialsMessageHandler(MossGridCredentialStore& store = MossGridCredentialStore::shared());

    // Main thread: every message the page posts to the channel.
    void didReceive(const MossGridScriptMessage& message);

    // On the store's queue: runs the request and gives the reply as compact JSON, or nothing
    // when it cannot be written.
    static std::optional<std::string> serve(MossGridCredentialStore& store, const MossGridCredentialRequest& request);
    // Main thread: hands the reply to the page if it is still the login page that asked.
    static void deliver(const MossGridCredentialRequest& request, const std::string& reply);
    static std::string failureReply(const std::string& id);

private:
    MossGridCredentialStore& store_;
    // Main thread only; shared with the replies still on their way.
    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
};

namespace MossGridCredentialsBridge {

inline constexpr std::string_view forgottenEventScript =
    "window.dispatchEvent(new Event('mossgrid-credentials-forgotten')); null";
inline constexpr std::string_view fallbackMarkerVersion = "1.0";
inline constexpr std::string_view markerResourceName = "mossgrid-credentials-marker";
inline constexpr int credentialsVersion = 2;

// The script that tells the service's top-level login page that the bridge exists; absent when
// the bundle has no marker script or its version cannot be written.
std::optional<std::string> markerScript(const MossGridBundle& bundle);

// Registers the handler on the channel, then the marker script, before the web view exists.
void configure(MossGridWebViewConfiguration& configuration, MossGridCredentialStore& store,
               const MossGridBundle& bundle);

// Forgets every account on the store's queue. On success a login page shown in the web view
// hears of it; on failure onFailure runs on the main thread.
void forgetSavedCredentials(MossGridCredentialStore& store, std::weak_ptr<MossGridWebView> webView,
                            std::function<void()> onFailure);

} // namespace MossGridCredentialsBridge
} // namespace mossgrid
