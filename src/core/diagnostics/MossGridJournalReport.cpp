#include "diagnostics/MossGridJournalReport.h"

#include <cmath>

namespace mossgrid {
namespace {

namespace Keys = MossGridDiagnosticKeys;

constexpr std::string_view detailKeys[] = {Keys::url,    Keys::page,    Keys::method,     Keys::status,
                                           Keys::line,   Keys::column,  Keys::durationMs, Keys::revision,
                                           Keys::online, Keys::session, Keys::appVersion, Keys::osVersion};

// Beyond this, doubles no longer hold every integer, and the shortest form reads better.
constexpr double largestPlainInteger = 9007199254740992.0;

const nlohmann::json* valueAt(const MossGridDiagnosticEvent& event, std::string_view key) {
    const auto found = event.find(key);
    return found == event.end() ? nullptr : &*found;
}

std::string headingPart(const MossGridDiagnosticEvent& event, std::string_view key, std::string_view fallback) {
    const auto* value = valueAt(event, key);
    return value ? mossGridJournalReportValue(*value) : std::string(fallback);
}

void appendBlock(std::string& text, const MossGridDiagnosticEvent& event) {
    text.append("[")
        .append(headingPart(event, Keys::timestamp, "?"))
        .append("] ")
        .append(headingPart(event, Keys::level, "error"))
        .append(" · ")
        .append(headingPart(event, Keys::kind, "unknown"))
        .append("\n");
    if (const auto* message = valueAt(event, Keys::message); message && message->is_string())
        text.append(message->get_ref<const std::string&>()).append("\n");
    for (const auto key : detailKeys) {
        if (const auto* value = valueAt(event, key))
            text.append("  ").append(key).append(" : ").append(mossGridJournalReportValue(*value)).append("\n");
    }
    if (const auto* stack = valueAt(event, Keys::stack); stack && stack->is_string()) {
        const auto& trace = stack->get_ref<const std::string&>();
        if (!trace.empty()) text.append(trace).append("\n");
    }
    text.append("\n");
}

} // namespace

std::string mossGridJournalReportValue(const nlohmann::json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number == std::trunc(number) && std::fabs(number) <= largestPlainInteger)
            return std::to_string(static_cast<int64_t>(number));
    }
    return value.dump();
}

std::string mossGridJournalReportText(const MossGridJournalReportHeading& heading,
                                      const std::vector<MossGridDiagnosticEvent>& newestFirst) {
    std::string text;
    text.append("MossGrid — Journal de diagnostic local\n");
    text.append("Rapport : ").append(heading.time).append("\n");
    text.append("Application : ").append(heading.appVersion).append("\n");
    text.append("macOS : ").append(heading.osVersion).append("\n");
    text.append("Session courante : ").append(heading.session).append("\n");
    text.append("Conservation : environ ")
        .append(std::to_string(heading.retentionDays))
        .append(" jours, ")
        .append(std::to_string(heading.maxFiles))
        .append(" fichiers de ")
        .append(std::to_string(heading.maxFileBytes))
        .append(" octets.\n");
    text.append(heading.limited ? "Événements récents affichés" : "Événements conservés")
        .append(" : ")
        .append(std::to_string(newestFirst.size()))
        .append("\n\n");
    if (newestFirst.empty()) return text.append("Aucun événement enregistré.");
    for (auto event = newestFirst.rbegin(); event != newestFirst.rend(); ++event)
        appendBlock(text, *event);
    // Every block ends with an empty line; the report ends with the last block's line end.
    text.pop_back();
    return text;
}

} // namespace mossgrid
