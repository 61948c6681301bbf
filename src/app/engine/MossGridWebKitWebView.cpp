/*
 * Wraps a WebKitGTK web view built on the shared engine's context and network session, with user
 * scripts and settings taken from the configuration. create() connects three view signals that
 * hold the wrapper only weakly. Script user messages are decoded and passed to the handler
 * configured for their channel. Commits and web-process ends update committed_, whose serial rises
 * on each. Script evaluation and cache clearing are asynchronous: their completions are wrapped in
 * OnceCallback and finish in helpers that turn WebKit results and errors into the application's
 * values.
 */
#include "engine/MossGridWebKitWebView.h"

#include "browser/MossGridNavigationPolicy.h"
#include "diagnostics/MossGridJournalFolder.h"
#include "engine/MossGridScriptMessageDecoding.h"
#include "engine/MossGridScriptMessageWire.h"
#include "engine/MossGridWebKitEngine.h"
#include "support/MossGridOnceCallback.h"

#include <cstring>

namespace mossgrid {
namespace {

// The domain of errors this file makes itself, used when WebKit gives no GError or a result cannot
// be converted.
constexpr const char* webKitErrorDomain = "MossGridWebKit";

WebKitUserScriptInjectionTime injectionTime(MossGridUserScriptInjectionTime time) {
    // Any value other than atDocumentStart maps to document end.
    return time == MossGridUserScriptInjectionTime::atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                    : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
}

WebKitUserContentInjectedFrames injectedFrames(MossGridUserScriptFrames frames) {
    // Any value other than mainFrameOnly injects into every frame.
    return frames == MossGridUserScriptFrames::mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                             : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
}

MossGridObject<WebKitUserContentManager> makeUserContent(const MossGridWebViewConfiguration& configuration) {
    // No script message handler is registered here: the extension defines window.webkit, which
    // it could not do if the engine had defined it first.
    auto manager = MossGridObject<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // Scripts are added in configuration order, with no allow or block list, so each applies to
    // every address.
    for (const auto& script : configuration.userScripts()) {
        WebKitUserScript* userScript = webkit_user_script_new(script.source.c_str(), injectedFrames(script.frames),
                                                              injectionTime(script.injectionTime), nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), userScript);
        webkit_user_script_unref(userScript);
    }
    return manager;
}

MossGridObject<WebKitSettings> makeSettings(const MossGridWebViewConfiguration& configuration) {
    auto settings = MossGridObject<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(),
                                                                  configuration.javaScriptCanOpenWindowsAutomatically);
    // An empty name leaves the engine's default user agent untouched; otherwise the name is
    // appended after one space.
    if (!configuration.applicationNameForUserAgent.empty()) {
        std::string userAgent = webkit_settings_get_user_agent(settings.get());
        userAgent += " " + configuration.applicationNameForUserAgent;
        webkit_settings_set_user_agent(settings.get(), userAgent.c_str());
    }
    return settings;
}

MossGridError errorFrom(const GError* error) {
    // The same fallback as errorFromWebKit uses, without any failing address.
    if (!error) return {webKitErrorDomain, 1, "Erreur inconnue du moteur web.", {}};
    return {g_quark_to_string(error->domain), error->code, errorMessage(error), {}};
}

using Completion = MossGridJavaScriptCompletion;

// A null JavaScript value means failure, reported with the GError or the fallback; a value that
// cannot be converted gets the untransmissible-value error; anything else reaches the completion
// as JSON.
void finishEvaluation(const Completion& completion, GObject* source, GAsyncResult* result) {
    GError* rawError = nullptr;
    auto value = MossGridObject<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &rawError));
    // The handle owns rawError, so it is freed on every return path, including success, when it is
    // null.
    MossGridErrorHandle error(rawError);
    if (!value) {
        completion(errorFrom(error.get()));
        return;
    }
    auto converted = convertJavaScriptValue(value.get());
    if (!converted) {
        completion(
            MossGridError{webKitErrorDomain, 1, "Le résultat du script n’est pas une valeur transmissible.", {}});
        return;
    }
    completion(std::move(*converted));
}

void finishCacheRemoval(const std::function<void()>& completion, GObject* source, GAsyncResult* result) {
    // Removal has no error that matters to the caller: the reload happens in every case.
    GError* rawError = nullptr;
    // A failure is only logged at debug level; the completion runs whether or not the clearing
    // succeeded, and an empty one is skipped.
    if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &rawError)) {
        MossGridErrorHandle error(rawError);
        g_debug("Reloading without clearing the web cache, which failed: %s", errorMessage(error.get()).c_str());
    }
    if (completion) completion();
}

} // namespace

std::optional<nlohmann::json> convertJavaScriptValue(JSCValue* value) {
    // A null pointer, undefined and null all become JSON null rather than absent.
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nlohmann::json(nullptr);
    // An indent of 0 asks for compact JSON; a null result from the engine makes the value absent,
    // as does a body that scriptMessageBodyFromJSON rejects.
    MossGridChars json(jsc_value_to_json(value, 0));
    if (!json) return std::nullopt;
    return scriptMessageBodyFromJSON(json.get());
}

std::shared_ptr<MossGridWebKitWebView> MossGridWebKitWebView::create(MossGridWebViewConfiguration configuration) {
    // The wrapper is owned by a shared_ptr before any signal is connected, since the handlers keep
    // weak pointers and deliverScriptMessage calls weak_from_this.
    std::shared_ptr<MossGridWebKitWebView> webView(new MossGridWebKitWebView(std::move(configuration)));
    std::weak_ptr<MossGridWebKitWebView> weakView = webView;
    webView->userMessages_ =
        connectSignal(webView->view_.get(), "user-message-received",
                      [weakView](WebKitWebView*, WebKitUserMessage* message) -> gboolean {
                          // Other names return FALSE so other handlers may take them; a script
                          // message is claimed even when the wrapper is gone, and is then dropped.
                          if (std::strcmp(webkit_user_message_get_name(message), wire::scriptMessageName) != 0)
                              return FALSE;
                          if (auto self = weakView.lock()) self->deliverScriptMessage(message);
                          return TRUE;
                      });
    webView->commits_ =
        connectSignal(webView->view_.get(), "load-changed", [weakView](WebKitWebView* view, WebKitLoadEvent event) {
            // The serial rises on every commit, even to the same address, so callers can tell two
            // commits of one URL apart.
            if (event != WEBKIT_LOAD_COMMITTED) return;
            auto self = weakView.lock();
            if (!self) return;
            const char* address = webkit_web_view_get_uri(view);
            // An address that does not parse leaves the committed URL empty.
            self->committed_.url = address ? MossGridUrl::parseLenient(address) : std::nullopt;
            ++self->committed_.serial;
        });
    // The document is gone with its process, whatever the view still displays.
    webView->processEnds_ = connectSignal(webView->view_.get(), "web-process-terminated",
                                          [weakView](WebKitWebView*, WebKitWebProcessTerminationReason) {
                                              auto self = weakView.lock();
                                              if (!self) return;
                                              // The URL is cleared and the serial raised, so the
                                              // committed document reads as gone.
                                              self->committed_.url.reset();
                                              ++self->committed_.serial;
                                          });
    return webView;
}

MossGridWebKitWebView::MossGridWebKitWebView(MossGridWebViewConfiguration configuration)
    : configuration_(std::move(configuration)) {
    auto& engine = MossGridWebKitEngine::shared();

    const auto userContent = makeUserContent(configuration_);
    const auto settings = makeSettings(configuration_);
    // GTK widgets are created with a floating reference, which sink turns into the reference view_
    // holds.
    view_ = MossGridObject<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(), "network-session", engine.networkSession(),
                     "user-content-manager", userContent.get(), "settings", settings.get(), nullptr)));
}

MossGridWebKitWebView::~MossGridWebKitWebView() = default;

namespace {

// The bytes that a message carries apart from its parameters, in the one file it may hold.
// Absent when it holds none; empty when they cannot be read.
std::optional<MossGridBytesApart> bytesApart(WebKitUserMessage* message) {
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    // No descriptors gives nullopt, while two or more give empty bytes rather than picking one.
    if (!files || g_unix_fd_list_get_length(files) == 0) return std::nullopt;
    if (g_unix_fd_list_get_length(files) != 1) return MossGridBytesApart{};
    MossGridFileDescriptor file(g_unix_fd_list_get(files, 0, nullptr));
    if (!file) return MossGridBytesApart{};
    // Maps the single sealed file, with wire::largestBytesApart as the size limit.
    return mapSealedMemoryFile(file.get(), wire::largestBytesApart);
}

} // namespace

void MossGridWebKitWebView::deliverScriptMessage(WebKitUserMessage* message) {
    // Decoding is checked against the service host, and the bytes sent apart from the parameters
    // are passed along.
    auto decoded = decodeScriptMessage(webkit_user_message_get_parameters(message),
                                       MossGridNavigationPolicy::serviceHost(), bytesApart(message));
    // A message that does not decode, or whose channel has no handler, is dropped without a reply.
    if (!decoded) return;
    const auto* handler = configuration_.scriptMessageHandler(decoded->name);
    if (!handler) return;
    // The handler gets a weak pointer to the view, so it can reply without keeping the view alive.
    decoded->webView = weak_from_this();
    (*handler)(*decoded);
}

void MossGridWebKitWebView::evaluateJavaScript(const std::string& source, MossGridJavaScriptCompletion completion) {
    // An empty completion is replaced by one that only logs failures.
    if (!completion) {
        // Fired and forgotten, but a failure leaves a trace. Only the error's domain and code:
        // its message may quote what the script carried to the page.
        completion = [](MossGridResult<nlohmann::json> outcome) {
            if (!outcome)
                g_debug("A script evaluated in the page failed (%s %ld)", outcome.error().domain.c_str(),
                        outcome.error().code);
        };
    }
    OnceCallback done([completion = std::move(completion)](GObject* view, GAsyncResult* result) {
        finishEvaluation(completion, view, result);
    });
    // A length of -1 means the source is NUL-terminated; no world, source URI or cancellable is
    // given, and the OnceCallback's callback and released data become the async callback and its
    // user data.
    webkit_web_view_evaluate_javascript(view_.get(), source.c_str(), -1, nullptr, nullptr, nullptr, done.callback(),
                                        done.release());
}

void MossGridWebKitWebView::load(const MossGridURLRequest& request) {
    // WebKitGTK has no per-request timeout or cache policy: the network session's own apply.
    webkit_web_view_load_uri(view_.get(), request.url.absoluteString().c_str());
}

void MossGridWebKitWebView::reload() { webkit_web_view_reload(view_.get()); }

void MossGridWebKitWebView::reloadFromOrigin() { webkit_web_view_reload_bypass_cache(view_.get()); }

void MossGridWebKitWebView::removeCacheData(std::function<void()> completion) {
    // Only the three caches are cleared; cookies and other stored data stay, so the login
    // survives.
    constexpr auto cacheTypes = static_cast<WebKitWebsiteDataTypes>(
        WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE);
    OnceCallback done([completion = std::move(completion)](GObject* manager, GAsyncResult* result) {
        finishCacheRemoval(completion, manager, result);
    });
    WebKitWebsiteDataManager* manager =
        webkit_network_session_get_website_data_manager(MossGridWebKitEngine::shared().networkSession());
    // The manager belongs to the shared network session, so every view loses these caches, not
    // only this one; a timespan of 0 clears data of all ages.
    webkit_website_data_manager_clear(manager, cacheTypes, 0, nullptr, done.callback(), done.release());
}

std::optional<MossGridUrl> MossGridWebKitWebView::url() const {
    // Reads the view's current URI live, unlike committedDocument, which changes only on a commit
    // or when the web process ends.
    const char* address = webkit_web_view_get_uri(view_.get());
    return address ? MossGridUrl::parseLenient(address) : std::nullopt;
}

double MossGridWebKitWebView::estimatedProgress() const {
    // A fraction from 0.0 to 1.0 of the current load.
    return webkit_web_view_get_estimated_load_progress(view_.get());
}

bool MossGridWebKitWebView::isLoading() const { return webkit_web_view_is_loading(view_.get()); }

} // namespace mossgrid
