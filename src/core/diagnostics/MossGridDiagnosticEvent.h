#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace mossgrid {

// One journal event: an object from text keys to texts, numbers or Booleans. Producers may
// put anything in it; the store keeps only the keys it knows, with values of their type.
using MossGridDiagnosticEvent = nlohmann::json;

namespace MossGridDiagnosticKeys {
inline constexpr std::string_view kind = "kind";
inline constexpr std::string_view level = "level";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view stack = "stack";
inline constexpr std::string_view url = "url";
inline constexpr std::string_view page = "page";
inline constexpr std::string_view method = "method";
inline constexpr std::string_view revision = "revision";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view line = "line";
inline constexpr std::string_view column = "column";
inline constexpr std::string_view durationMs = "durationMs";
inline constexpr std::string_view online = "online";
inline constexpr std::string_view timestamp = "timestamp";
inline constexpr std::string_view session = "session";
inline constexpr std::string_view appVersion = "appVersion";
inline constexpr std::string_view osVersion = "osVersion";
} // namespace MossGridDiagnosticKeys

} // namespace mossgrid
