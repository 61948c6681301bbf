/*
 * Builds the plain-text diagnostic report from parsed journal lines: a fixed French heading with
 * the report's time, versions, session and retention limits, then one block per event. Events
 * arrive newest first and are written oldest first by walking the vector backwards. Each block
 * holds a bracketed heading of timestamp, level and kind with fallbacks, the message, whichever
 * listed detail keys the event has, and the stack. mossGridJournalReportValue turns each value
 * into text and keeps integer literals digit-exact.
 */
#include "diagnostics/MossGridJournalReport.h"

#include "diagnostics/MossGridDiagnosticEvent.h"

#include <charconv>
#include <cmath>

namespace mossgrid {
namespace {

namespace Keys = MossGridDiagnosticKeys;

// Detail lines appear in this order, and only for keys the event holds; members not listed here
// never reach the report.
constexpr std::string_view detailKeys[] = {Keys::url,    Keys::page,    Keys::method,     Keys::status,
                                           Keys::line,   Keys::column,  Keys::durationMs, Keys::revision,
                                           Keys::online, Keys::session, Keys::appVersion, Keys::osVersion};

// Beyond this, doubles no longer hold every integer, and the shortest form reads better.
constexpr double largestPlainInteger = 9007199254740992.0;

// Only a missing key gives the fallback; a key present with a null value prints "null".
std::string headingPart(const MossGridJournalLine& event, std::string_view key, std::string_view fallback) {
    const auto* value = event.find(key);
    return value ? mossGridJournalReportValue(*value) : std::string(fallback);
}

// Integers as written in the line keep every digit; others are read as doubles.
std::optional<std::string> integerText(std::string_view literal) {
    // A literal with a fraction or exponent, such as "1.0" or "2e3", goes to the double path even
    // when its value is integral.
    if (literal.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
    int64_t value = 0;
    // A literal above the int64 range, such as 18446744073709551615, fails here as out of range
    // and is retried as unsigned.
    if (std::from_chars(literal.data(), literal.data() + literal.size(), value).ec == std::errc())
        return std::to_string(value);
    uint64_t unsignedValue = 0;
    if (std::from_chars(literal.data(), literal.data() + literal.size(), unsignedValue).ec == std::errc())
        return std::to_string(unsignedValue);
    // Literals beyond both ranges, such as -9223372036854775809, return nullopt and are printed
    // from the parsed double.
    return std::nullopt;
}

void appendBlock(std::string& text, const MossGridJournalLine& event) {
    // An event with none of the three heading keys gets "[?] error · unknown".
    text.append("[")
        .append(headingPart(event, Keys::timestamp, "?"))
        .append("] ")
        .append(headingPart(event, Keys::level, "error"))
        .append(" · ")
        .append(headingPart(event, Keys::kind, "unknown"))
        .append("\n");
    if (const auto* message = event.text(Keys::message)) text.append(*message).append("\n");
    for (const auto key : detailKeys) {
        if (const auto* value = event.find(key))
            text.append("  ").append(key).append(" : ").append(mossGridJournalReportValue(*value)).append("\n");
    }
    // An empty stack adds no line, so the block goes straight to its blank separator.
    if (const auto* stack = event.text(Keys::stack); stack && !stack->empty()) text.append(*stack).append("\n");
    // Blank line closing each block; the report drops the last one's newline.
    text.append("\n");
}

} // namespace

std::string mossGridJournalReportValue(const MossGridJournalValue& value) {
    switch (value.kind) {
    case MossGridJournalValue::Kind::text:
    case MossGridJournalValue::Kind::nested:
        return std::string(value.text);
    case MossGridJournalValue::Kind::boolean:
        return value.boolean ? "1" : "0";
    case MossGridJournalValue::Kind::null:
        return "null";
    case MossGridJournalValue::Kind::number:
        break;
    }
    // The literal's exact digits come first; only literals integerText rejects fall through to the
    // parsed double.
    if (auto integer = integerText(value.text)) return *integer;
    // Integral doubles up to 2^53 print without a fraction, so 2e3 gives "2000"; larger ones such
    // as 1e300 would not fit the int64 cast and take the shortest form instead.
    if (value.number == std::trunc(value.number) && std::fabs(value.number) <= largestPlainInteger)
        return std::to_string(static_cast<int64_t>(value.number));
    char shortest[32];
    // With no format argument, to_chars writes the shortest text that reads back as the same
    // double: 0.1 gives "0.1". Such text stays under 25 characters, so 32 bytes are enough.
    const auto written = std::to_chars(shortest, shortest + sizeof shortest, value.number);
    return std::string(shortest, written.ptr);
}

std::string mossGridJournalReportText(const MossGridJournalReportHeading& heading,
                                      const std::vector<MossGridJournalLine>& newestFirst) {
    std::string text;
    // Each event takes a few hundred bytes; one allocation serves most reports.
    text.reserve(1024 + newestFirst.size() * 512);
    text.append("MossGrid — Journal de diagnostic local\n");
    text.append("Rapport : ").append(heading.time).append("\n");
    text.append("Application : ").append(heading.appVersion).append("\n");
    text.append("Système : ").append(heading.osVersion).append("\n");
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
    // With no events the report ends with this sentence and no final newline.
    if (newestFirst.empty()) return text.append("Aucun événement enregistré.");
    // Walking the newest-first vector backwards puts the oldest event first.
    for (auto event = newestFirst.rbegin(); event != newestFirst.rend(); ++event)
        appendBlock(text, *event);
    // Every block ends with an empty line; the report ends with the last block's line end.
    text.pop_back();
    return text;
}

} // namespace mossgrid
