/*
 * Connects the login page's script messages to the credential store. didReceive admits a message
 * on the main thread, counts it in a shared in-flight counter and sends serve onto the store's
 * queue. serve runs the action through runAction and turns the outcome into a JSON reply, which
 * then hops back to the main thread. There deliver evaluates it only if the committed document is
 * still the one that asked and its URL is permitted. configure wires the handler and the marker
 * script into the web view configuration, and forgetSavedCredentials clears every account by the
 * same queue-then-main-thread path.
 */
#include "credentials/MossGridCredentialsBridge.h"

#include "browser/MossGridNavigationPolicy.h"
#include "credentials/MossGridCredentialError.h"
#include "credentials/MossGridCredentialOrigin.h"
#include "support/MossGridMainQueue.h"
#include "support/MossGridPageScript.h"

#include <glib.h>

namespace mossgrid {
namespace {

using Json = nlohmann::json;
// The "credentials" member of a successful reply; absent for actions that give none.
using Credentials = std::optional<Json>;

// Every malformed request and unknown action gets this same invalid credential error.
MossGridError invalidRequest() { return makeCredentialError(MossGridCredentialError::invalid); }

// A list carries usernames only; a password leaves the store only through load.
MossGridResult<Credentials> listAccounts(MossGridCredentialStore& store) {
    auto accounts = store.accounts();
    if (!accounts) return accounts.error();
    Json list = Json::array();
    for (const auto& account : accounts.value())
        list.push_back({{"username", account.username}});
    return Credentials(Json{{"accounts", std::move(list)}});
}

MossGridResult<Credentials> loadAccount(MossGridCredentialStore& store, const Json& body) {
    const auto username = MossGridCredentialRequests::requestedUsername(body);
    if (!username) return username.error();
    const auto account = store.load(username.value());
    if (!account) return account.error();
    // A missing account is a success whose credentials are JSON null, not a failure.
    if (!account.value()) return Credentials(Json(nullptr));
    return Credentials(Json{{"username", account.value()->username}, {"password", account.value()->password}});
}

MossGridResult<Credentials> saveAccount(MossGridCredentialStore& store, const Json& body) {
    const auto payload = body.find("payload");
    // The payload must be an object with consent exactly true and string username and password;
    // any other shape is refused before the store is touched.
    if (payload == body.end() || !payload->is_object()) return invalidRequest();
    const auto consent = payload->find("consent");
    const auto username = payload->find("username");
    const auto password = payload->find("password");
    if (consent == payload->end() || !consent->is_boolean() || !consent->get<bool>()) return invalidRequest();
    if (username == payload->end() || !username->is_string()) return invalidRequest();
    if (password == payload->end() || !password->is_string()) return invalidRequest();
    const auto saved = store.save({username->get<std::string>(), password->get<std::string>()});
    if (!saved) return saved.error();
    // An empty optional, so the reply has no credentials member.
    return Credentials();
}

MossGridResult<Credentials> forgetAccounts(MossGridCredentialStore& store, const Json& body) {
    const auto username = MossGridCredentialRequests::requestedUsername(body);
    if (!username) return username.error();
    if (username.value()) {
        const auto forgotten = store.forget(*username.value());
        if (!forgotten) return forgotten.error();
        return Credentials();
    }
    // Without a name, forgetting is only unambiguous while at most one account is stored.
    const auto accounts = store.accounts();
    if (!accounts) return accounts.error();
    // With two or more accounts a nameless forget is refused. With one or none, the whole item is
    // deleted without being read.
    if (accounts.value().size() > 1) return invalidRequest();
    const auto forgotten = store.forget();
    if (!forgotten) return forgotten.error();
    return Credentials();
}

// Dispatch is on the exact action string; anything else is refused rather than ignored.
MossGridResult<Credentials> runAction(MossGridCredentialStore& store, const MossGridCredentialRequest& request) {
    if (request.action == "list") return listAccounts(store);
    if (request.action == "load") return loadAccount(store, request.body);
    if (request.action == "save") return saveAccount(store, request.body);
    if (request.action == "forget") return forgetAccounts(store, request.body);
    return invalidRequest();
}

} // namespace

MossGridCredentialsMessageHandler::MossGridCredentialsMessageHandler(MossGridCredentialStore& store) : store_(store) {}

void MossGridCredentialsMessageHandler::didReceive(const MossGridScriptMessage& message) {
    auto request = MossGridCredentialRequests::admit(message);
    // A message that admit turns away gets no reply at all.
    if (!request) return;
    // A page that floods the channel must not queue unbounded work for the keyring.
    if (*inFlight_ >= maxRequestsInFlight) {
        g_debug("Refused a credentials request: %d already wait for the keyring", *inFlight_);
        // The refusal still goes through deliver, so the same document check applies; the counter
        // is left alone.
        dispatchToMainQueue([request = std::move(*request)] { deliver(request, failureReply(request.id)); });
        return;
    }
    // The counter is raised here and lowered in the main-thread reply, so only the main thread
    // touches it. Each lambda holds its own shared_ptr, so the counter outlives the handler.
    ++*inFlight_;
    MossGridCredentialStore& store = store_;
    // The store is captured by reference and must outlive the queued work.
    store.queue().async([&store, inFlight = inFlight_, request = std::move(*request)]() mutable {
        auto reply = serve(store, request);
        dispatchToMainQueue([inFlight, request = std::move(request), reply = std::move(reply)] {
            --*inFlight;
            // A reply that could not be written is dropped, but its slot is still freed.
            if (reply) deliver(request, *reply);
        });
    });
}

std::string MossGridCredentialsMessageHandler::failureReply(const std::string& id) {
    return Json{{"id", id}, {"ok", false}, {"error", failureText}}.dump();
}

std::optional<std::string> MossGridCredentialsMessageHandler::serve(MossGridCredentialStore& store,
                                                                    const MossGridCredentialRequest& request) {
    const auto credentials = runAction(store, request);
    Json reply;
    if (credentials) {
        reply = {{"id", request.id}, {"ok", true}};
        if (credentials.value()) reply["credentials"] = *credentials.value();
    } else {
        // The page learns only that the request failed, never why.
        g_debug("A credentials request failed: %s", credentials.error().description.c_str());
        return failureReply(request.id);
    }
    // nlohmann's dump throws on strings that are not valid UTF-8, such as a stored username or
    // password; such a reply becomes nothing.
    try {
        return reply.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

void MossGridCredentialsMessageHandler::deliver(const MossGridCredentialRequest& request, const std::string& reply) {
    const auto webView = request.webView.lock();
    // The web view is held weakly; once it is gone the reply is dropped.
    if (!webView) return;
    const auto current = webView->committedDocument();
    // A password must never reach a document other than the login page that asked for it.
    // The serial changes with every committed document, so an equal one is the same document.
    if (current.serial != request.page.serial || !MossGridCredentialOrigin::permits(current.url)) return;
    // The reply is spliced in as a JSON literal argument. The optional call does nothing when the
    // page defines no receiver.
    webView->evaluateJavaScript("window.MossGridDesktopCredentials?.receive(" + reply + ")");
}

namespace MossGridCredentialsBridge {

std::optional<std::string> markerScript(const MossGridBundle& bundle) {
    // The bundle's short version is used, or the fallback when the bundle has none.
    const Json marker = {{"platform", "macos"},
                         {"version", bundle.shortVersion().value_or(std::string(fallbackMarkerVersion))},
                         {"credentialsVersion", credentialsVersion}};
    return MossGridPageScript::call(bundle, markerResourceName,
                                    Json::array({"https://" + MossGridNavigationPolicy::serviceHost(), marker}));
}

void configure(MossGridWebViewConfiguration& configuration, MossGridCredentialStore& store,
               const MossGridBundle& bundle) {
    // The lambda shares ownership, so the handler and its counter live as long as the
    // registration.
    auto handler = std::make_shared<MossGridCredentialsMessageHandler>(store);
    configuration.addScriptMessageHandler(
        std::string(MossGridCredentialsMessageHandler::name),
        [handler](const MossGridScriptMessage& message) { handler->didReceive(message); });
    const auto script = markerScript(bundle);
    if (!script) {
        // The channel still answers; the login page just does not learn that it may ask.
        g_warning("The credentials marker could not be made; the login page will not offer remembered accounts");
        return;
    }
    configuration.addUserScript(
        {*script, MossGridUserScriptInjectionTime::atDocumentStart, MossGridUserScriptFrames::mainFrameOnly});
}

void forgetSavedCredentials(MossGridCredentialStore& store, std::weak_ptr<MossGridWebView> webView,
                            std::function<void()> onFailure) {
    store.queue().async([&store, webView = std::move(webView), onFailure = std::move(onFailure)]() mutable {
        // Only the success bit crosses to the main thread.
        const bool forgotten = store.forget().ok();
        dispatchToMainQueue([forgotten, webView = std::move(webView), onFailure = std::move(onFailure)] {
            if (!forgotten) {
                if (onFailure) onFailure();
                return;
            }
            const auto view = webView.lock();
            // The event goes only to a page whose URL is permitted; a failed forget sends none and
            // calls onFailure instead.
            if (view && MossGridCredentialOrigin::permits(view->committedDocument().url)) {
                view->evaluateJavaScript(std::string(forgottenEventScript));
            }
        });
    });
}

} // namespace MossGridCredentialsBridge
} // namespace mossgrid
