#include "diagnostics/MossGridTextCleaner.h"

#include "diagnostics/MossGridDiagnosticsText.h"
#include "diagnostics/MossGridUrlReference.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace mossgrid {
namespace {

const icu::UnicodeString& maskedURL() {
    static const icu::UnicodeString text(u"[URL masquée]");
    return text;
}

bool isWebScheme(std::string scheme) {
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; });
    static constexpr std::array<std::string_view, 4> schemes = {"https", "http", "ws", "wss"};
    return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

std::string encodedQueryValue(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

// Only "action" and "v" items with a short plain value stay; nothing left means no query.
std::optional<std::string> keptQuery(std::string_view query) {
    std::string kept;
    for (const auto& item : mossGridQueryItems(query)) {
        if (!item || (item->name != "action" && item->name != "v")) continue;
        if (!item->value || !mossGridIsKeptQueryValue(*item->value)) continue;
        if (!kept.empty()) kept.push_back('&');
        kept.append(item->name).append("=").append(encodedQueryValue(*item->value));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

bool isAscii(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    return std::all_of(units, units + text.length(), [](char16_t unit) { return unit < 0x80; });
}

std::string asciiText(const icu::UnicodeString& text) {
    const char16_t* units = text.getBuffer();
    return std::string(units, units + text.length());
}

bool isRawJson(const icu::UnicodeString& text) {
    const icu::UnicodeString trimmed = MossGridDiagnosticsText::trimmingWhitespaceAndNewlines(text);
    if (trimmed.isEmpty() || (trimmed.charAt(0) != u'{' && trimmed.charAt(0) != u'[')) return false;
    return nlohmann::json::accept(MossGridDiagnosticsText::toUtf8(trimmed));
}

} // namespace

const MossGridTextCleaner& MossGridTextCleaner::standard() {
    static const MossGridTextCleaner cleaner(MossGridPatternSearch::linear());
    return cleaner;
}

icu::UnicodeString MossGridTextCleaner::replacing(MossGridSanitizerPattern pattern, const icu::UnicodeString& text,
                                                  const icu::UnicodeString& replacement, bool keepsGroup) const {
    const auto matches = search_.findAll(pattern, text);
    if (matches.empty()) return text;
    icu::UnicodeString result;
    int32_t copied = 0;
    for (const auto& match : matches) {
        result.append(text, copied, match.start - copied);
        if (keepsGroup && match.groupStart >= 0)
            result.append(text, match.groupStart, match.groupEnd - match.groupStart);
        result.append(replacement);
        copied = match.end;
    }
    result.append(text, copied, text.length() - copied);
    return result;
}

icu::UnicodeString MossGridTextCleaner::redactSecrets(const icu::UnicodeString& text) const {
    icu::UnicodeString result =
        replacing(MossGridSanitizerPattern::credentialHeader, text, u"[identifiants masqués]", false);
    result = replacing(MossGridSanitizerPattern::authenticationScheme, result, u"[jeton masqué]", false);
    result = replacing(MossGridSanitizerPattern::namedSecret, result, u"=[masqué]", true);
    result = replacing(MossGridSanitizerPattern::emailAddress, result, u"[e-mail masqué]", false);
    return replacing(MossGridSanitizerPattern::signedToken, result, u"[jeton masqué]", false);
}

icu::UnicodeString MossGridTextCleaner::cleanURL(const icu::UnicodeString& text) const {
    if (text.isEmpty()) return text;
    // Addresses outside ASCII are not RFC 3986 references; they are masked rather than encoded.
    if (!isAscii(text)) return maskedURL();
    auto reference = MossGridUrlReference::parse(asciiText(text));
    if (!reference || (reference->scheme && !isWebScheme(*reference->scheme))) return maskedURL();
    reference->userInfo.reset();
    reference->fragment.reset();
    if (reference->query) reference->query = keptQuery(*reference->query);
    const icu::UnicodeString rebuilt = icu::UnicodeString::fromUTF8(reference->text());
    return redactSecrets(replacing(MossGridSanitizerPattern::privatePath, rebuilt, u"[fichier masqué]", true));
}

icu::UnicodeString MossGridTextCleaner::cleaningEmbeddedAddresses(const icu::UnicodeString& text) const {
    const auto matches = search_.findAll(MossGridSanitizerPattern::embeddedAddress, text);
    if (matches.empty()) return text;
    icu::UnicodeString result;
    int32_t copied = 0;
    for (const auto& match : matches) {
        result.append(text, copied, match.start - copied);
        const icu::UnicodeString matched(text, match.start, match.end - match.start);
        // A stack frame keeps its line and column after the cleaned address.
        const int32_t tail = mossGridSourcePositionTailStart(matched);
        result.append(cleanURL(icu::UnicodeString(matched, 0, tail)));
        result.append(matched, tail, matched.length() - tail);
        copied = match.end;
    }
    result.append(text, copied, text.length() - copied);
    return result;
}

icu::UnicodeString MossGridTextCleaner::cleanText(const icu::UnicodeString& text) const {
    if (isRawJson(text)) return u"[contenu JSON non collecté]";
    if (search_.findFirst(MossGridSanitizerPattern::rawContent, text)) return u"[contenu brut non collecté]";
    return mossGridRemovingControlCharacters(redactSecrets(cleaningEmbeddedAddresses(text)));
}

} // namespace mossgrid
