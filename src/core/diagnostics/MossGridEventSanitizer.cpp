/*
 * Turns a producer's event into the line the journal writes, in two passes. intakeCopy runs first
 * and keeps a bounded copy of the known keys only. sanitized then writes the four store values,
 * runs each known text through the cleaner (cleanURL for address keys, cleanText for the rest) and
 * cuts it to a character limit, clamps the numbers, turns "online" into a Boolean and adds
 * defaults for kind and level. Last, fitInFile shortens texts until the compact encoding plus a
 * line end fits in maxFileBytes. The textKeys table drives the intake, the cleaning and the
 * fitting.
 */
#include "diagnostics/MossGridEventSanitizer.h"

#include "diagnostics/MossGridDiagnosticsText.h"

#include <algorithm>
#include <cmath>

namespace mossgrid::MossGridEventSanitizer {
namespace {

namespace Keys = MossGridDiagnosticKeys;

enum class Cleaning { text, address };

struct TextKey {
    std::string_view name;
    int64_t limit;
    Cleaning cleaning;
};

// fitInFile only switches to a strictly longer text, so among texts of equal byte length it halves
// the one listed first here.
constexpr TextKey textKeys[] = {
    {Keys::kind, 128, Cleaning::text},   {Keys::level, 128, Cleaning::text},    {Keys::message, 2048, Cleaning::text},
    {Keys::stack, 8192, Cleaning::text}, {Keys::url, 2048, Cleaning::address},  {Keys::page, 2048, Cleaning::address},
    {Keys::method, 128, Cleaning::text}, {Keys::revision, 128, Cleaning::text},
};

constexpr std::string_view numberKeys[] = {Keys::status, Keys::line, Keys::column, Keys::durationMs};

// Bounds for every kept number: -5 becomes -1 and 2e12 becomes 1000000000. This also keeps the
// integer conversion in numberValue in range.
constexpr double smallestNumber = -1;
constexpr double largestNumber = 1'000'000'000;
// Every text is cut so that the eight of them, escaped, still leave room in the smallest file.
constexpr int64_t fileShare = 12;

// Returns null when the event is not an object, so a non-object input gives an empty copy.
const nlohmann::json* valueAt(const MossGridDiagnosticEvent& event, std::string_view key) {
    if (!event.is_object()) return nullptr;
    const auto found = event.find(key);
    return found == event.end() ? nullptr : &*found;
}

// Only string values count, so a number stored under a text key is dropped.
const std::string* textAt(const MossGridDiagnosticEvent& event, std::string_view key) {
    const auto* value = valueAt(event, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Integral values are kept as integers so that they are written without a fraction.
nlohmann::json numberValue(double value) {
    // For example, 3.0 is stored as 3, while 2.5 stays a double.
    if (value == std::trunc(value)) return static_cast<int64_t>(value);
    return value;
}

// Bytes that the compact encoding can take at most, JSON escapes included.
size_t encodedSizeBound(const MossGridDiagnosticEvent& event) {
    size_t bound = 2;
    for (const auto& [key, value] : event.items()) {
        bound += key.size() * 6 + 4;
        bound += value.is_string() ? value.get_ref<const std::string&>().size() * 6 + 2 : 32;
    }
    return bound;
}

// nlohmann's dump throws on text that is not valid UTF-8. That failure is reported as no size,
// which ends fitInFile's loop and leaves the event as it is.
std::optional<size_t> encodedSize(const MossGridDiagnosticEvent& event) {
    try {
        return event.dump().size();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// Halves the longest text, in bytes, until the line with its line end fits in a file.
void fitInFile(MossGridDiagnosticEvent& event, int64_t maxFileBytes) {
    // A negative limit counts as 0. The cheap bound lets a small event skip the real encoding
    // altogether; the +1 is the line end.
    const auto fileBytes = static_cast<size_t>(std::max<int64_t>(maxFileBytes, 0));
    if (encodedSizeBound(event) + 1 <= fileBytes) return;
    // Re-encodes after each cut. The loop stops when the line fits or when encoding fails.
    for (auto size = encodedSize(event); size && *size + 1 > fileBytes; size = encodedSize(event)) {
        const TextKey* longest = nullptr;
        size_t longestBytes = 0;
        for (const auto& key : textKeys) {
            const auto* text = textAt(event, key.name);
            if (text && text->size() > longestBytes) {
                longest = &key;
                longestBytes = text->size();
            }
        }
        // No non-empty text is left to shorten, so the loop returns even if the store values alone
        // still exceed the file size.
        if (!longest) return;
        const auto value = MossGridDiagnosticsText::fromUtf8(*textAt(event, longest->name));
        // Halves in characters, not bytes: 10 characters keep 5, and 1 keeps 0. An emptied text is
        // then passed over, and the next longest is taken on the next round.
        const auto half = MossGridDiagnosticsText::characterCount(value) / 2;
        event[longest->name] = MossGridDiagnosticsText::toUtf8(MossGridDiagnosticsText::characterPrefix(value, half));
    }
}

} // namespace

// Texts are cut to intakeCharacterLimit characters without cleaning. Numbers and Booleans are
// copied unchanged, online included, which numberKeys lacks. Values of any other type, and every
// unknown key, are dropped.
MossGridDiagnosticEvent intakeCopy(const MossGridDiagnosticEvent& event) {
    MossGridDiagnosticEvent copy = MossGridDiagnosticEvent::object();
    for (const auto& key : textKeys) {
        if (const auto* text = textAt(event, key.name))
            copy[key.name] = MossGridDiagnosticsText::characterPrefix(*text, intakeCharacterLimit);
    }
    for (const auto key : {Keys::status, Keys::line, Keys::column, Keys::durationMs, Keys::online}) {
        const auto* value = valueAt(event, key);
        if (value && (value->is_number() || value->is_boolean())) copy[key] = *value;
    }
    return copy;
}

MossGridDiagnosticEvent sanitized(const MossGridDiagnosticEvent& intake, const MossGridSanitizerInputs& inputs,
                                  const MossGridTextCleaner& cleaner) {
    MossGridDiagnosticEvent result = MossGridDiagnosticEvent::object();
    result[Keys::timestamp] = inputs.timestamp;
    result[Keys::session] = inputs.session;
    result[Keys::appVersion] = inputs.appVersion;
    result[Keys::osVersion] = inputs.osVersion;

    for (const auto& key : textKeys) {
        const auto* text = textAt(intake, key.name);
        if (!text) continue;
        const auto value = MossGridDiagnosticsText::fromUtf8(*text);
        // Cleaning comes before the cut, so the limit counts the cleaned characters.
        const auto cleaned = key.cleaning == Cleaning::address ? cleaner.cleanURL(value) : cleaner.cleanText(value);
        // The file share can lower the key's own limit. With maxFileBytes 12000 the cap is 1000,
        // so message keeps at most 1000 characters while kind keeps 128. Below 12 bytes the cap is
        // 0 and every text ends up empty.
        const int64_t limit = std::min(key.limit, inputs.maxFileBytes / fileShare);
        result[key.name] = MossGridDiagnosticsText::toUtf8(MossGridDiagnosticsText::characterPrefix(cleaned, limit));
    }
    for (const auto key : numberKeys) {
        const auto* value = valueAt(intake, key);
        if (!value || !value->is_number()) continue;
        const double number = value->get<double>();
        // NaN and the infinities are dropped rather than clamped.
        if (!std::isfinite(number)) continue;
        result[key] = numberValue(std::clamp(number, smallestNumber, largestNumber));
    }
    if (const auto* online = valueAt(intake, Keys::online)) {
        if (online->is_boolean()) result[Keys::online] = online->get<bool>();
        // A number maps to true unless it is zero: 0 gives false and 2.5 gives true. Values of
        // other types are dropped.
        if (online->is_number()) result[Keys::online] = online->get<double>() != 0;
    }
    // A kind that is present but cleaned to an empty text stays empty, since the default applies
    // only when the key is absent.
    if (!result.contains(Keys::kind)) result[Keys::kind] = "unknown";
    if (!result.contains(Keys::level)) result[Keys::level] = "error";

    // Runs last, so the sizes it measures include the store values and the defaults.
    fitInFile(result, inputs.maxFileBytes);
    return result;
}

} // namespace mossgrid::MossGridEventSanitizer
