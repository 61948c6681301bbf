#pragma once

#include "support/MossGridError.h"
#include "support/MossGridServiceOrigin.h"
#include "support/MossGridUrl.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The narrow interface through which the core reaches the web engine. The GTK layer
// implements it on WebKitGTK; unit tests implement it with a fake. Every call and every
// callback happens on the main thread.
namespace mossgrid {

class MossGridWebView;

// A frame's security origin. An opaque origin ("null", e.g. a sandboxed frame) has an empty
// protocol and host and fails every origin check.
struct MossGridSecurityOrigin {
    std::string protocol; // "https", without ":"
    std::string host;
    int port = 0; // 0 when the protocol's default port is used

    // The origin as the service-origin rule reads it.
    MossGridServiceOrigin::Origin facts() const {
        return {protocol, host, port == 0 || (protocol == "https" && port == 443)};
    }

    bool operator==(const MossGridSecurityOrigin&) const = default;
};

// The frame that posted a script message.
struct MossGridFrameInfo {
    bool isMainFrame = false;
    MossGridSecurityOrigin securityOrigin;
    std::optional<MossGridUrl> requestURL; // the frame's address, absent when it does not parse
};

// A message posted by page script through window.webkit.messageHandlers.<name>.postMessage.
struct MossGridScriptMessage {
    std::string name;
    // The page's value: objects become objects with string keys, arrays lists, then strings,
    // numbers, Booleans and null.
    nlohmann::json body;
    MossGridFrameInfo frameInfo;
    std::weak_ptr<MossGridWebView> webView;
    // On a channel that detaches a member (the print channel's "data"): the bytes that the
    // member's base64 text decodes to, when they travelled beside the JSON; the body then lacks
    // the member. Empty otherwise. They stay readable as long as the message, or a copy of it.
    std::span<const std::uint8_t> detachedBytes = {};
    std::shared_ptr<const void> detachedBytesOwner = {};
};

using MossGridScriptMessageHandler = std::function<void(const MossGridScriptMessage&)>;

enum class MossGridUserScriptInjectionTime { atDocumentStart, atDocumentEnd };
enum class MossGridUserScriptFrames { mainFrameOnly, allFrames };

struct MossGridUserScript {
    std::string source;
    MossGridUserScriptInjectionTime injectionTime = MossGridUserScriptInjectionTime::atDocumentStart;
    MossGridUserScriptFrames frames = MossGridUserScriptFrames::mainFrameOnly;
};

// What the bridges register before the web view exists, so that every page, the first one
// included, has their scripts and channels.
class MossGridWebViewConfiguration {
public:
    void addUserScript(MossGridUserScript script) { userScripts_.push_back(std::move(script)); }
    void addScriptMessageHandler(std::string name, MossGridScriptMessageHandler handler) {
        handlers_.push_back({std::move(name), std::move(handler)});
    }

    struct NamedHandler {
        std::string name;
        MossGridScriptMessageHandler handler;
    };
    const std::vector<MossGridUserScript>& userScripts() const { return userScripts_; }
    const std::vector<NamedHandler>& scriptMessageHandlers() const { return handlers_; }
    // The handler registered under the channel name, or null. A name registered twice keeps
    // its first handler, so a later bridge cannot take over an earlier one's channel.
    const MossGridScriptMessageHandler* scriptMessageHandler(std::string_view name) const {
        for (const auto& entry : handlers_)
            if (entry.name == name) return &entry.handler;
        return nullptr;
    }

    std::string applicationNameForUserAgent;
    bool javaScriptCanOpenWindowsAutomatically = false;

private:
    std::vector<MossGridUserScript> userScripts_;
    std::vector<NamedHandler> handlers_;
};

enum class MossGridCachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCacheData };

struct MossGridURLRequest {
    MossGridUrl url;
    MossGridCachePolicy cachePolicy = MossGridCachePolicy::useProtocolCachePolicy;
    double timeoutSeconds = 60.0;
};

// The result of an evaluated script: its last expression's value, converted as message bodies
// are, or the error that stopped it.
using MossGridJavaScriptCompletion = std::function<void(MossGridResult<nlohmann::json>)>;

// The document that the main frame shows: the address it was loaded from, which neither a
// provisional load nor the history API changes, and a number that changes with every document.
struct MossGridCommittedDocument {
    std::optional<MossGridUrl> url;
    std::uint64_t serial = 0;
};

class MossGridWebView {
public:
    virtual ~MossGridWebView() = default;

    // Without a completion the script is fired and forgotten.
    virtual void evaluateJavaScript(const std::string& source, MossGridJavaScriptCompletion completion = {}) = 0;
    virtual void load(const MossGridURLRequest& request) = 0;
    virtual void reload() = 0;
    virtual void reloadFromOrigin() = 0;
    // Removes the disk, memory and fetch caches; cookies and site storage stay.
    virtual void removeCacheData(std::function<void()> completion) = 0;

    // The address shown: the pending one during a provisional load, as the page's script set it.
    virtual std::optional<MossGridUrl> url() const = 0;
    virtual MossGridCommittedDocument committedDocument() const = 0;
    virtual double estimatedProgress() const = 0;
    virtual bool isLoading() const = 0;
};

} // namespace mossgrid
