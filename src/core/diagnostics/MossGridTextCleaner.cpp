#include "diagnostics/MossGridTextCleaner.h"

#include "diagnostics/MossGridDiagnosticsText.h"
#include "diagnostics/MossGridJsonText.h"
#include "diagnostics/MossGridUrlReference.h"
#include "support/MossGridPercentDecoding.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

namespace mossgrid {
namespace {

// The masks, built once.
struct Masks {
    icu::UnicodeString url{u"[URL masquée]"};
    icu::UnicodeString credentials{u"[identifiants masqués]"};
    icu::UnicodeString token{u"[jeton masqué]"};
    icu::UnicodeString namedValue{u"=[masqué]"};
    icu::UnicodeString email{u"[e-mail masqué]"};
    icu::UnicodeString file{u"[fichier masqué]"};
    icu::UnicodeString json{u"[contenu JSON non collecté]"};
    icu::UnicodeString raw{u"[contenu brut non collecté]"};
};

const Masks& masks() {
    static const Masks built;
    return built;
}

const icu::UnicodeString& maskedURL() { return masks().url; }

bool isWebScheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 4> schemes = {"https", "http", "ws", "wss"};
    return std::any_of(schemes.begin(), schemes.end(), [&](std::string_view web) {
        return std::equal(scheme.begin(), scheme.end(), web.begin(), web.end(),
                          [](char left, char right) { return g_ascii_tolower(left) == right; });
    });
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

bool isKeptName(std::string_view name) { return name == "action" || name == "v"; }

// Only "action" and "v" items with a short plain value stay; nothing left means no query.
// Items are split at "&" and at their first "=", then percent-decoded.
std::optional<std::string> keptQuery(std::string_view query) {
    std::string kept;
    while (true) {
        const auto end = query.find('&');
        const auto item = query.substr(0, end);
        const auto equals = item.find('=');
        // A name that decodes to "action" is at most 18 units long ("%61" for each letter).
        if (equals != std::string_view::npos && equals <= 18) {
            const auto rawName = item.substr(0, equals);
            const auto name = rawName.find('%') == std::string_view::npos
                                  ? std::optional<std::string>(std::string(rawName))
                                  : percentDecodeStrict(rawName);
            if (name && isKeptName(*name)) {
                const auto value = percentDecodeStrict(item.substr(equals + 1));
                if (value && mossGridIsKeptQueryValue(*value)) {
                    if (!kept.empty()) kept.push_back('&');
                    kept.append(*name).append("=").append(encodedQueryValue(*value));
                }
            }
        }
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

icu::UnicodeString fromAscii(std::string_view ascii) {
    icu::UnicodeString text(static_cast<int32_t>(ascii.size()), 0, 0);
    char16_t* units = text.getBuffer(static_cast<int32_t>(ascii.size()));
    std::transform(ascii.begin(), ascii.end(), units, [](char c) { return static_cast<char16_t>(c); });
    text.releaseBuffer(static_cast<int32_t>(ascii.size()));
    return text;
}

constexpr bool isAsciiLetter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }
constexpr bool isAsciiDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }
constexpr char16_t asciiLower(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit; }

bool equalsIgnoringAsciiCase(const char16_t* units, int32_t length, std::string_view lowerCase) {
    if (static_cast<size_t>(length) != lowerCase.size()) return false;
    for (int32_t index = 0; index < length; ++index) {
        if (asciiLower(units[index]) != static_cast<char16_t>(lowerCase[static_cast<size_t>(index)])) return false;
    }
    return true;
}

bool startsWithIgnoringAsciiCase(const char16_t* units, int32_t length, std::string_view lowerCase) {
    return static_cast<size_t>(length) >= lowerCase.size() &&
           equalsIgnoringAsciiCase(units, static_cast<int32_t>(lowerCase.size()), lowerCase);
}

enum class AddressUnit : uint8_t { other, plain, colon, slash, nameEnd };

// How a plain address's scan reads each ASCII unit. Letters that end a header's or a secret's
// name are told apart, since a colon after them could begin a value to mask.
constexpr std::array<AddressUnit, 128> addressUnits = [] {
    std::array<AddressUnit, 128> units{};
    for (char16_t unit = 0; unit < 128; ++unit) {
        if (isAsciiLetter(unit) || isAsciiDigit(unit) || unit == u'-' || unit == u'.' || unit == u'_' || unit == u'~')
            units[unit] = AddressUnit::plain;
    }
    for (const char16_t unit : std::u16string_view(u"denytfDENYTF"))
        units[unit] = AddressUnit::nameEnd;
    units[u'J'] = AddressUnit::other;
    units[u':'] = AddressUnit::colon;
    units[u'/'] = AddressUnit::slash;
    return units;
}();

// Whether cleaning an address gives it back unchanged, told from its units alone. It holds only
// ASCII letters, digits and - . _ ~ / : (so no user, query, fragment, percent escape, white
// space, "@" or quote), and no "J" (no signed token); its scheme, if any, is a web one; the port
// after its host is digits; no "/uploads/" or "/private/" is in it; and no colon follows a letter
// that ends the name of a header or a secret. Anything else takes the general steps.
bool isPlainAddress(const char16_t* units, int32_t length) {
    int32_t firstColon = -1;
    int32_t firstSlash = -1;
    AddressUnit previous = AddressUnit::other;
    for (int32_t index = 0; index < length; ++index) {
        const char16_t unit = units[index];
        const AddressUnit kind = unit < 128 ? addressUnits[unit] : AddressUnit::other;
        switch (kind) {
        case AddressUnit::other:
            return false;
        case AddressUnit::colon:
            if (previous == AddressUnit::other || previous == AddressUnit::nameEnd) return false;
            if (firstColon < 0) firstColon = index;
            break;
        case AddressUnit::slash:
            if (index + 1 < length && (asciiLower(units[index + 1]) == u'u' || asciiLower(units[index + 1]) == u'p') &&
                (startsWithIgnoringAsciiCase(units + index + 1, length - index - 1, "uploads/") ||
                 startsWithIgnoringAsciiCase(units + index + 1, length - index - 1, "private/")))
                return false;
            if (firstSlash < 0) firstSlash = index;
            break;
        case AddressUnit::plain:
        case AddressUnit::nameEnd:
            break;
        }
        previous = kind;
    }
    int32_t rest = 0;
    if (firstColon >= 0 && (firstSlash < 0 || firstColon < firstSlash)) {
        // Before the first slash, a colon ends the scheme.
        if (!equalsIgnoringAsciiCase(units, firstColon, "http") &&
            !equalsIgnoringAsciiCase(units, firstColon, "https") && !equalsIgnoringAsciiCase(units, firstColon, "ws") &&
            !equalsIgnoringAsciiCase(units, firstColon, "wss"))
            return false;
        rest = firstColon + 1;
    }
    if (rest + 2 <= length && units[rest] == u'/' && units[rest + 1] == u'/') {
        // The authority runs to the next slash; after a colon in it, only the port's digits.
        int32_t index = rest + 2;
        while (index < length && units[index] != u'/' && units[index] != u':')
            ++index;
        if (index < length && units[index] == u':') {
            for (++index; index < length && units[index] != u'/'; ++index) {
                if (!isAsciiDigit(units[index])) return false;
            }
        }
    }
    return true;
}

// Writes a text of a length known beforehand, piece by piece, in a buffer of exactly that size:
// records can hold texts of hundreds of kilobytes, and growing copies of them would make the
// heap grow and shrink again for each record.
class UnitsWriter {
public:
    explicit UnitsWriter(int32_t length) : units_(result_.getBuffer(length)) {
        if (!units_) throw std::bad_alloc();
    }

    void append(const char16_t* start, const char16_t* end) {
        std::copy(start, end, units_ + written_);
        written_ += static_cast<int32_t>(end - start);
    }
    void append(const icu::UnicodeString& text, int32_t start, int32_t end) {
        append(text.getBuffer() + start, text.getBuffer() + end);
    }
    icu::UnicodeString finish() {
        result_.releaseBuffer(written_);
        return std::move(result_);
    }

private:
    icu::UnicodeString result_;
    char16_t* units_;
    int32_t written_ = 0;
};

// A list of matches per use, kept by each thread so that its room serves record after record.
std::vector<MossGridPatternMatch>& reusedMatches(bool forAddresses) {
    thread_local std::vector<MossGridPatternMatch> addresses;
    thread_local std::vector<MossGridPatternMatch> replacements;
    return forAddresses ? addresses : replacements;
}

// The units that the reference parser allows in a query or a fragment, and in a user part:
// RFC 3986's unreserved and sub-delimiter characters and a few more, here without "%" so that
// no escape has to be read.
constexpr std::array<bool, 128> partUnits(std::u16string_view extra) {
    std::array<bool, 128> units{};
    for (char16_t unit = 0; unit < 128; ++unit) {
        units[unit] = isAsciiLetter(unit) || isAsciiDigit(unit) ||
                      std::u16string_view(u"-._~!$&'()*+,;=").find(unit) != std::u16string_view::npos;
    }
    for (const char16_t unit : extra)
        units[unit] = true;
    return units;
}
constexpr auto queryUnits = partUnits(u":@/?");
constexpr auto userUnits = partUnits(u":");

bool isComposedOf(const char16_t* start, const char16_t* end, const std::array<bool, 128>& allowed) {
    return std::all_of(start, end, [&](char16_t unit) { return unit < 128 && allowed[unit]; });
}

// Appends the query's items that an address keeps, "action" and "v" with a short plain value,
// each as written: without escapes, the names are taken as they stand and the values need no
// encoding.
void appendKeptItems(const char16_t* query, const char16_t* end, std::u16string& kept) {
    bool first = true;
    for (const char16_t* item = query;;) {
        const char16_t* itemEnd = std::find(item, end, u'&');
        const char16_t* equals = std::find(item, itemEnd, u'=');
        const std::u16string_view name(item, static_cast<size_t>(equals - item));
        const char16_t* value = equals + 1;
        const bool keptName = equals != itemEnd && (name == u"action" || name == u"v");
        const bool keptValue =
            value < itemEnd && itemEnd - value <= 80 && std::all_of(value, itemEnd, [](char16_t unit) {
                return isAsciiLetter(unit) || isAsciiDigit(unit) || unit == u'_' || unit == u'-';
            });
        if (keptName && keptValue) {
            kept.push_back(first ? u'?' : u'&');
            first = false;
            kept.append(item, itemEnd);
        }
        if (itemEnd == end) break;
        item = itemEnd + 1;
    }
}

enum class SimpleAddress { other, unchanged, rebuilt };

// How cleaning changes an address of the common shape, told from its units alone: a plain
// address (above), or one whose user part, query or fragment is made of the characters that
// those parts allow, escapes aside, and that is plain without them. The first is left as it
// is; the second becomes, in `rebuilt`, the plain address with the query items it keeps.
// Anything else takes the general steps.
SimpleAddress cleanSimpleAddress(const char16_t* units, int32_t length, std::u16string& rebuilt) {
    if (isPlainAddress(units, length)) return SimpleAddress::unchanged;
    const char16_t* end = units + length;
    const char16_t* hash = std::find(units, end, u'#');
    const char16_t* question = std::find(units, hash, u'?');
    if (!isComposedOf(std::min(hash + 1, end), end, queryUnits) ||
        !isComposedOf(std::min(question + 1, hash), hash, queryUnits))
        return SimpleAddress::other;
    // A user part stands between "//" and the first "@" before the path; the scheme, if any,
    // is the part before a first colon that comes before any slash.
    const char16_t* beforeQuery = question;
    const char16_t* authority = units;
    const char16_t* colon = std::find(units, beforeQuery, u':');
    if (colon != beforeQuery && std::find(units, colon, u'/') == colon) authority = colon + 1;
    const char16_t* user = nullptr;
    const char16_t* at = nullptr;
    if (beforeQuery - authority >= 2 && authority[0] == u'/' && authority[1] == u'/') {
        const char16_t* path = std::find(authority + 2, beforeQuery, u'/');
        at = std::find(authority + 2, path, u'@');
        if (at != path) {
            user = authority + 2;
            if (!isComposedOf(user, at, userUnits)) return SimpleAddress::other;
        }
    }
    rebuilt.clear();
    if (user) {
        rebuilt.append(units, user);
        rebuilt.append(at + 1, beforeQuery);
        if (!isPlainAddress(rebuilt.data(), static_cast<int32_t>(rebuilt.size()))) return SimpleAddress::other;
    } else {
        // Checked in place first: a long text that is no address is not copied.
        if (!isPlainAddress(units, static_cast<int32_t>(beforeQuery - units))) return SimpleAddress::other;
        rebuilt.append(units, beforeQuery);
    }
    if (question != hash) appendKeptItems(question + 1, hash, rebuilt);
    return SimpleAddress::rebuilt;
}

// Whether an ASCII address holds "/uploads/" or "/private/" in any case: the only places where
// the private-path pattern can match in it.
bool holdsPrivateFolder(const icu::UnicodeString& address) {
    const char16_t* units = address.getBuffer();
    const int32_t length = address.length();
    for (int32_t index = 0; index < length; ++index) {
        if (units[index] != u'/') continue;
        if (startsWithIgnoringAsciiCase(units + index + 1, length - index - 1, "uploads/") ||
            startsWithIgnoringAsciiCase(units + index + 1, length - index - 1, "private/"))
            return true;
    }
    return false;
}

bool isRawJson(const icu::UnicodeString& text, MossGridTextCleaner::Shortcuts shortcuts) {
    const auto [start, end] = MossGridDiagnosticsText::trimmedBounds(text);
    if (start == end || (text.charAt(start) != u'{' && text.charAt(start) != u'[')) return false;
    // The journal's cleaner reads the JSON without building it; the reference asks the library.
    if (shortcuts == MossGridTextCleaner::Shortcuts::taken)
        return mossGridIsJsonText(text.getBuffer() + start, end - start);
    return nlohmann::json::accept(MossGridDiagnosticsText::toUtf8(icu::UnicodeString(text, start, end - start)));
}

} // namespace

const MossGridTextCleaner& MossGridTextCleaner::standard() {
    static const MossGridTextCleaner cleaner(MossGridPatternSearch::linear(), Shortcuts::taken);
    return cleaner;
}

bool MossGridTextCleaner::replace(MossGridSanitizerPattern pattern, icu::UnicodeString& text,
                                  const icu::UnicodeString& replacement, bool keepsGroup) const {
    auto& matches = reusedMatches(false);
    search_.findAll(pattern, text, matches);
    if (matches.empty()) return false;
    int32_t length = text.length();
    for (const auto& match : matches) {
        const int32_t kept = keepsGroup && match.groupStart >= 0 ? match.groupEnd - match.groupStart : 0;
        length += kept + replacement.length() - (match.end - match.start);
    }
    UnitsWriter result(length);
    int32_t copied = 0;
    for (const auto& match : matches) {
        result.append(text, copied, match.start);
        if (keepsGroup && match.groupStart >= 0) result.append(text, match.groupStart, match.groupEnd);
        result.append(replacement, 0, replacement.length());
        copied = match.end;
    }
    result.append(text, copied, text.length());
    text = result.finish();
    return true;
}

void MossGridTextCleaner::redactSecretsIn(icu::UnicodeString& text) const {
    const auto& mask = masks();
    const struct {
        MossGridSanitizerPattern pattern;
        const icu::UnicodeString& replacement;
        bool keepsGroup;
    } steps[] = {
        {MossGridSanitizerPattern::credentialHeader, mask.credentials, false},
        {MossGridSanitizerPattern::authenticationScheme, mask.token, false},
        {MossGridSanitizerPattern::namedSecret, mask.namedValue, true},
        {MossGridSanitizerPattern::emailAddress, mask.email, false},
        {MossGridSanitizerPattern::signedToken, mask.token, false},
    };
    // On short texts, such as addresses, looking once at the units saves searches that could
    // not match; long ones are cheaper to search directly. A replacement changes the text.
    constexpr int32_t shortText = 256;
    std::optional<MossGridPatternPrerequisites> prerequisites;
    for (const auto& step : steps) {
        if (!prerequisites && text.length() <= shortText) prerequisites.emplace(text);
        if (prerequisites && !prerequisites->allows(step.pattern)) continue;
        if (replace(step.pattern, text, step.replacement, step.keepsGroup)) prerequisites.reset();
    }
}

icu::UnicodeString MossGridTextCleaner::redactSecrets(const icu::UnicodeString& text) const {
    icu::UnicodeString result = text;
    redactSecretsIn(result);
    return result;
}

icu::UnicodeString MossGridTextCleaner::cleanURL(const icu::UnicodeString& text) const {
    if (shortcuts_ == Shortcuts::taken) {
        thread_local std::u16string rebuilt;
        switch (cleanSimpleAddress(text.getBuffer(), text.length(), rebuilt)) {
        case SimpleAddress::unchanged:
            return text;
        case SimpleAddress::rebuilt:
            return icu::UnicodeString(rebuilt.data(), static_cast<int32_t>(rebuilt.size()));
        case SimpleAddress::other:
            break;
        }
    }
    return cleaningAddress(text.getBuffer(), text.length());
}

icu::UnicodeString MossGridTextCleaner::cleaningAddress(const char16_t* units, int32_t length) const {
    if (length == 0) return {};
    // Addresses outside ASCII are not RFC 3986 references; they are masked rather than encoded.
    if (!std::all_of(units, units + length, [](char16_t unit) { return unit < 0x80; })) return maskedURL();
    // The thread's buffers keep their room from one address to the next.
    thread_local std::string ascii;
    thread_local std::string rebuiltAscii;
    ascii.resize(static_cast<size_t>(length));
    std::transform(units, units + length, ascii.begin(), [](char16_t unit) { return static_cast<char>(unit); });
    auto reference = MossGridUrlReference::parse(ascii);
    if (!reference || (reference->scheme && !isWebScheme(*reference->scheme))) return maskedURL();
    icu::UnicodeString rebuilt;
    if (!reference->userInfo && !reference->fragment && !reference->query) {
        // Without user information, fragment or query, the reference stays as written.
        rebuilt.setTo(units, length);
    } else {
        reference->userInfo.reset();
        reference->fragment.reset();
        if (reference->query) reference->query = keptQuery(*reference->query);
        rebuiltAscii.clear();
        reference->appendText(rebuiltAscii);
        rebuilt = fromAscii(rebuiltAscii);
    }
    const bool mayHoldPrivatePath =
        shortcuts_ == Shortcuts::taken ? holdsPrivateFolder(rebuilt) : rebuilt.indexOf(u'/') >= 0;
    if (mayHoldPrivatePath) replace(MossGridSanitizerPattern::privatePath, rebuilt, masks().file, true);
    redactSecretsIn(rebuilt);
    return rebuilt;
}

icu::UnicodeString MossGridTextCleaner::cleaningEmbeddedAddresses(const icu::UnicodeString& text) const {
    auto& matches = reusedMatches(true);
    search_.findAll(MossGridSanitizerPattern::embeddedAddress, text, matches);
    if (matches.empty()) return text;
    // The cleaned addresses first, one after the other in `cleaned`, so that the result is
    // written once at its length. Each match becomes the address without its tail, since a stack
    // frame keeps its line and column after the cleaned address, and its group the place of its
    // cleaned form in `cleaned`, or -1 for an address left as it is.
    thread_local std::u16string cleaned;
    cleaned.clear();
    int32_t length = text.length();
    for (auto& match : matches) {
        match.end =
            match.start + mossGridSourcePositionTailStart(text.getBuffer() + match.start, match.end - match.start);
        match.groupStart = -1;
        const char16_t* address = text.getBuffer() + match.start;
        const int32_t addressLength = match.end - match.start;
        thread_local std::u16string rebuilt;
        const auto simple =
            shortcuts_ == Shortcuts::taken ? cleanSimpleAddress(address, addressLength, rebuilt) : SimpleAddress::other;
        if (simple == SimpleAddress::unchanged) continue;
        match.groupStart = static_cast<int32_t>(cleaned.size());
        if (simple == SimpleAddress::rebuilt) {
            cleaned.append(rebuilt);
        } else {
            const auto general = cleaningAddress(address, addressLength);
            cleaned.append(general.getBuffer(), static_cast<size_t>(general.length()));
        }
        match.groupEnd = static_cast<int32_t>(cleaned.size());
        length += match.groupEnd - match.groupStart - addressLength;
    }
    UnitsWriter result(length);
    int32_t copied = 0;
    for (const auto& match : matches) {
        result.append(text, copied, match.start);
        if (match.groupStart >= 0) {
            result.append(cleaned.data() + match.groupStart, cleaned.data() + match.groupEnd);
        } else {
            result.append(text, match.start, match.end);
        }
        copied = match.end;
    }
    result.append(text, copied, text.length());
    return result.finish();
}

icu::UnicodeString MossGridTextCleaner::cleanText(const icu::UnicodeString& text) const {
    if (isRawJson(text, shortcuts_)) return masks().json;
    if (search_.findFirst(MossGridSanitizerPattern::rawContent, text)) return masks().raw;
    icu::UnicodeString cleaned = cleaningEmbeddedAddresses(text);
    redactSecretsIn(cleaned);
    return mossGridRemovingControlCharacters(cleaned);
}

} // namespace mossgrid
