/*
 * Connects the web pages' error collector to the journal store, and turns native failures into
 * journal events. configure loads the collector script from the bundle; when it is there, it
 * registers a message handler under the handler's name, injects the script at document start into
 * every frame, and records a session-start event. When it is not there, only a native diagnostic
 * describing the gap is recorded. The handler filters each message by origin and body type, then
 * counts it in a fixed one-second window before passing it to the store.
 */
#include "diagnostics/MossGridDiagnosticsBridge.h"

#include "browser/MossGridNavigationPolicy.h"
#include "diagnostics/MossGridDiagnosticsStore.h"

#include "support/MossGridServiceOrigin.h"

#include <glib.h>

#include <algorithm>

namespace mossgrid {
namespace {

using Json = nlohmann::json;

constexpr std::string_view missingCollectorDescription = "Le script du journal des erreurs manque dans l’application.";
constexpr std::string_view sessionStartMessage = "Collecte des erreurs activée dans le navigateur MossGrid.";
constexpr std::string_view burstWarningMessage =
    "Rafale d’erreurs : événements supplémentaires omis pendant une seconde.";
constexpr std::string_view processEndedMessage = "Le processus WebKit de MossGrid s’est arrêté.";

// Returns the failing-URL entry of the error's info, or nothing when there is no error, no such
// entry, or an entry that holds something other than a URL.
std::optional<MossGridUrl> failingURL(const std::optional<MossGridError>& error) {
    if (!error) return std::nullopt;
    const auto* value = error->info(NSURLErrorFailingURLErrorKey);
    if (!value) return std::nullopt;
    if (const auto* url = std::get_if<MossGridUrl>(value)) return *url;
    return std::nullopt;
}

} // namespace

// The first counting window opens at construction, read from the clock passed in rather than the
// system clock.
MossGridDiagnosticsMessageHandler::MossGridDiagnosticsMessageHandler(MossGridDiagnosticsStore& store, Clock clock)
    : store_(store), clock_(std::move(clock)), windowStart_(clock_()) {}

MossGridDiagnosticsMessageHandler::Clock MossGridDiagnosticsMessageHandler::steadyClock() {
    return [] { return std::chrono::steady_clock::now(); };
}

void MossGridDiagnosticsMessageHandler::didReceive(const MossGridScriptMessage& message) {
    // Any frame of the service's pages may write to the journal, subdomains and other ports included.
    if (!MossGridServiceOrigin::matches(message.frameInfo.securityOrigin.facts(),
                                        MossGridServiceOrigin::Reach::serviceFamily,
                                        MossGridNavigationPolicy::serviceHost()))
        return;
    // Only dictionaries are events; anything else is dropped before it can count.
    if (!message.body.is_object()) return;
    // The window is fixed, not sliding: once burstWindow has passed, counting restarts from this
    // message's time. Messages at 0 ms and 1500 ms fall into two windows, the second starting at
    // 1500 ms.
    const auto now = clock_();
    if (now - windowStart_ >= burstWindow) {
        windowStart_ = now;
        received_ = 0;
    }
    ++received_;
    // With burstLimit 100, messages 1 to 100 of a window are recorded, the 101st is replaced by
    // one warning event, and from the 102nd on nothing is recorded until the window resets.
    if (received_ <= burstLimit) {
        store_.record(message.body);
    } else if (received_ == burstLimit + 1) {
        store_.record({{"kind", "diagnostics-limit"}, {"level", "warning"}, {"message", burstWarningMessage}});
    }
}

namespace MossGridDiagnosticsBridge {

void configure(MossGridWebViewConfiguration& configuration, MossGridDiagnosticsStore& store,
               const MossGridBundle& bundle) {
    const auto collector = bundle.resourceText(collectorResourceName, collectorResourceExtension);
    if (!collector) {
        const MossGridError missing{std::string(errorDomain), 1, std::string(missingCollectorDescription), {}};
        recordNativeDiagnostic(store, "diagnostics-install", missing, std::nullopt, std::nullopt);
        return;
    }
    // The handler is shared with the registered callback, so its counters live as long as the
    // configuration keeps that callback.
    auto handler = std::make_shared<MossGridDiagnosticsMessageHandler>(store);
    configuration.addScriptMessageHandler(
        std::string(MossGridDiagnosticsMessageHandler::name),
        [handler](const MossGridScriptMessage& message) { handler->didReceive(message); });
    configuration.addUserScript(
        {*collector, MossGridUserScriptInjectionTime::atDocumentStart, MossGridUserScriptFrames::allFrames});
    // The session start is journalled only after the channel and script are both installed.
    store.record({{"kind", "session-start"}, {"level", "info"}, {"message", sessionStartMessage}});
}

Json nativeEvent(std::string_view kind, const std::optional<MossGridError>& error,
                 const std::optional<MossGridUrl>& url, const std::optional<MossGridUrl>& page) {
    // Level starts at error and page is an empty text when no page is given, so both keys are
    // always present.
    Json event = {{"kind", kind}, {"level", "error"}, {"page", page ? page->absoluteString() : std::string()}};
    if (error) {
        event["message"] = error->domain + " (" + std::to_string(error->code) + ") : " + error->description;
    } else {
        event["message"] = processEndedMessage;
    }
    // An explicit url wins over the error's failing URL; with neither, the event has no "url" key.
    if (const auto address = url ? url : failingURL(error)) event["url"] = address->absoluteString();
    // A cancelled URL load is downgraded to info while keeping its message and addresses.
    if (error && error->domain == NSURLErrorDomain && error->code == NSURLErrorCancelled) event["level"] = "info";
    return event;
}

void recordNativeDiagnostic(MossGridDiagnosticsStore& store, std::string_view kind,
                            const std::optional<MossGridError>& error, const std::optional<MossGridUrl>& url,
                            const std::optional<MossGridUrl>& page) {
    store.record(nativeEvent(kind, error, url, page));
}

} // namespace MossGridDiagnosticsBridge
} // namespace mossgrid
