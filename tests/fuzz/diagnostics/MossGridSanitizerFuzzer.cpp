// Feeds arbitrary bytes to the event sanitizer and its cleaning steps. Beyond crashes and the
// sanitizers' findings, it checks what the journal promises: only known keys of their types
// within their limits, a record that fits its file, no e-mail address, signed token or
// authentication credential left by the masking, and, on inputs small enough for the patterns
// as written, the same matches as ICU's own search and the same cleaning as the steps as
// written; the text helpers' conversions must be ICU's and the JSON reader the library's.
#include "diagnostics/MossGridDiagnosticsStore.h"
#include "diagnostics/MossGridDiagnosticsText.h"
#include "diagnostics/MossGridEventSanitizer.h"
#include "diagnostics/MossGridJsonText.h"
#include "diagnostics/MossGridSanitizerPatterns.h"
#include "diagnostics/MossGridTextCleaner.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using mossgrid::MossGridDiagnosticEvent;
using mossgrid::MossGridPatternSearch;
using mossgrid::MossGridSanitizerPattern;
namespace Text = mossgrid::MossGridDiagnosticsText;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "sanitizer fuzzer: %s\n", what);
    std::abort();
}

const std::map<std::string, int64_t, std::less<>> textLimits = {
    {"kind", 128}, {"level", 128}, {"message", 2048}, {"stack", 8192},
    {"url", 2048}, {"page", 2048}, {"method", 128},   {"revision", 128},
};
const char* const numberKeys[] = {"status", "line", "column", "durationMs"};
const char* const storeKeys[] = {"timestamp", "session", "appVersion", "osVersion"};

// Splits the input into fields at the record separator; the first byte chooses the file size.
MossGridDiagnosticEvent eventFrom(std::string_view input, int64_t& maxFileBytes) {
    static const int64_t sizes[] = {1024, 1500, 4096, mossgrid::MossGridDiagnosticsStore::defaultMaxFileBytes};
    maxFileBytes = input.empty() ? sizes[3] : sizes[static_cast<unsigned char>(input.front()) % 4];
    MossGridDiagnosticEvent event = MossGridDiagnosticEvent::object();
    static const char* const keys[] = {"kind", "level", "message", "stack", "url", "page", "method", "revision"};
    size_t field = 0;
    while (!input.empty() && field < std::size(keys)) {
        const auto end = input.find('\x1E');
        event[keys[field++]] = std::string(input.substr(0, end));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    const auto seed = static_cast<int64_t>(std::hash<std::string_view>{}(input));
    event["status"] =
        seed % 3 == 0 ? MossGridDiagnosticEvent(static_cast<double>(seed) * 1e-3) : MossGridDiagnosticEvent(seed);
    event["line"] = seed % 5 == 0 ? MossGridDiagnosticEvent(std::nan("")) : MossGridDiagnosticEvent(seed % 1000);
    event["online"] = seed % 2 == 0 ? MossGridDiagnosticEvent(seed % 3) : MossGridDiagnosticEvent(seed % 7 == 0);
    return event;
}

void checkRecord(const MossGridDiagnosticEvent& event, int64_t maxFileBytes) {
    const auto intake = mossgrid::MossGridEventSanitizer::intakeCopy(event);
    const mossgrid::MossGridSanitizerInputs inputs{"2025-03-14T08:05:07.123Z", "0F6A2B9C-5D1E-4F3A-9B8C-7D6E5F4A3B2C",
                                                   "1.1.3 (418)", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0",
                                                   maxFileBytes};
    const auto result = mossgrid::MossGridEventSanitizer::sanitized(intake, inputs);
    check(result.is_object(), "the record is not an object");
    for (const auto& [key, value] : result.items()) {
        if (const auto limit = textLimits.find(key); limit != textLimits.end()) {
            check(value.is_string(), "a text key holds something else");
            const auto characters = Text::characterCount(Text::fromUtf8(value.get<std::string>()));
            check(characters <= std::min(limit->second, maxFileBytes / 12), "a text is over its limit");
        } else if (key == "online") {
            check(value.is_boolean(), "online is not a Boolean");
        } else if (std::find(std::begin(numberKeys), std::end(numberKeys), key) != std::end(numberKeys)) {
            check(value.is_number(), "a number key holds something else");
            const double number = value.get<double>();
            check(std::isfinite(number) && number >= -1 && number <= 1e9, "a number is out of range");
        } else {
            check(std::find(std::begin(storeKeys), std::end(storeKeys), key) != std::end(storeKeys),
                  "an unknown key survived");
            check(value.is_string(), "a store key holds something else");
        }
    }
    check(result.contains("kind") && result.contains("level"), "a default is missing");
    const auto size = result.dump().size(); // throws on text that is not UTF-8
    check(size + 1 <= static_cast<size_t>(maxFileBytes), "the record does not fit its file");
}

bool hasControlCharacters(const icu::UnicodeString& text) {
    for (int32_t index = 0; index < text.length(); ++index) {
        const char16_t unit = text.charAt(index);
        if (unit < 0x20 || unit == 0x7F) return true;
    }
    return false;
}

void checkMasking(const icu::UnicodeString& text) {
    const auto& cleaner = mossgrid::MossGridTextCleaner::standard();
    const auto redacted = cleaner.redactSecrets(text);
    if (!hasControlCharacters(text)) {
        for (const auto pattern : {MossGridSanitizerPattern::emailAddress, MossGridSanitizerPattern::signedToken,
                                   MossGridSanitizerPattern::authenticationScheme}) {
            check(!MossGridPatternSearch::linear().findFirst(pattern, redacted), "a secret is left after masking");
        }
    }
    (void)cleaner.cleanURL(text);
    (void)cleaner.cleanText(text);
}

// The patterns as written are quadratic on some texts; compare only where they stay fast.
void checkSameMatches(const icu::UnicodeString& text) {
    if (text.length() > 600) return;
    for (const auto pattern : mossgrid::mossGridSanitizerPatterns) {
        check(MossGridPatternSearch::linear().findAll(pattern, text) ==
                  MossGridPatternSearch::literal().findAll(pattern, text),
              "the linear search differs from ICU's");
    }
}

// The journal's cleaner takes shortcuts (plain addresses, its own JSON reader); on inputs small
// enough for the patterns as written it must give what the steps as written give.
void checkSameCleaning(const icu::UnicodeString& text) {
    if (text.length() > 600) return;
    static const mossgrid::MossGridTextCleaner reference(MossGridPatternSearch::literal());
    const auto& journal = mossgrid::MossGridTextCleaner::standard();
    check(journal.redactSecrets(text) == reference.redactSecrets(text), "masking differs from the steps as written");
    check(journal.cleanURL(text) == reference.cleanURL(text), "an address is cleaned unlike the steps as written");
    check(journal.cleanText(text) == reference.cleanText(text), "a text is cleaned unlike the steps as written");
}

// The text helpers' own conversions and character counts must be ICU's.
void checkText(std::string_view input, const icu::UnicodeString& text) {
    check(Text::fromUtf8(input) == icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), int32_t(input.size()))),
          "UTF-8 is read unlike ICU");
    std::string utf8;
    text.toUTF8String(utf8);
    check(Text::toUtf8(text) == utf8, "UTF-8 is written unlike ICU");
    check(mossgrid::mossGridIsJsonText(text.getBuffer(), text.length()) == nlohmann::json::accept(utf8),
          "JSON is read unlike the library");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    int64_t maxFileBytes = 0;
    checkRecord(eventFrom(input, maxFileBytes), maxFileBytes);
    const auto text = Text::fromUtf8(input.empty() ? input : input.substr(1));
    checkMasking(text);
    checkSameMatches(text);
    checkSameCleaning(text);
    checkText(input, text);
    return 0;
}
