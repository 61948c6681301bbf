#pragma once

#include "engine/MossGridEngine.h"
#include "support/MossGridBundle.h"
#include "support/MossGridError.h"
#include "support/MossGridUrl.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

class MossGridDiagnosticsStore;

// Accepts the page collector's events from the service's https pages, at most 100 per fixed
// window of one second plus one warning, and hands them to the journal store.
class MossGridDiagnosticsMessageHandler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::string_view name = "mossGridDiagnostics";
    static constexpr std::chrono::milliseconds burstWindow{1000};
    static constexpr std::int64_t burstLimit = 100;

    explicit MossGridDiagnosticsMessageHandler(MossGridDiagnosticsStore& store, Clock clock = steadyClock());

    // Main thread: every message that a frame posts to the channel.
    void didReceive(const MossGridScriptMessage& message);

    static Clock steadyClock();

private:
    MossGridDiagnosticsStore& store_;
    Clock clock_;
    std::chrono::steady_clock::time_point windowStart_;
    std::int64_t received_ = 0;
};

namespace MossGridDiagnosticsBridge {

inline constexpr std::string_view collectorResourceName = "mossgrid-diagnostics";
inline constexpr std::string_view collectorResourceExtension = "js";
inline constexpr std::string_view errorDomain = "MossGridDiagnostics";

// Installs the collector and its channel, then journals the start of the session; a missing
// or unreadable collector is journalled instead and nothing is installed.
void configure(MossGridWebViewConfiguration& configuration, MossGridDiagnosticsStore& store,
               const MossGridBundle& bundle);

// The record of a native failure: its kind, the error (or the end of the content process when
// there is none), the address concerned and the page shown.
nlohmann::json nativeEvent(std::string_view kind, const std::optional<MossGridError>& error,
                           const std::optional<MossGridUrl>& url, const std::optional<MossGridUrl>& page);

// Journals a native failure.
void recordNativeDiagnostic(MossGridDiagnosticsStore& store, std::string_view kind,
                            const std::optional<MossGridError>& error, const std::optional<MossGridUrl>& url,
                            const std::optional<MossGridUrl>& page);

} // namespace MossGridDiagnosticsBridge
} // namespace mossgrid
