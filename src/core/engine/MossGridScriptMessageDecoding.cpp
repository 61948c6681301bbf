#include "engine/MossGridScriptMessageDecoding.h"

#include "engine/MossGridScriptMessageWire.h"
#include "support/MossGridGLib.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>

namespace mossgrid {
namespace {

int defaultPort(std::string_view protocol) {
    if (protocol == "https" || protocol == "wss") return 443;
    if (protocol == "http" || protocol == "ws") return 80;
    return -1;
}

bool isLowerCaseProtocol(std::string_view protocol) {
    return !protocol.empty() && std::all_of(protocol.begin(), protocol.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit that the escape "\uXXXX" at the index stands for, or -1 if none stands there.
int escapedUnit(std::string_view json, size_t index) {
    if (index + 6 > json.size() || json[index] != '\\' || json[index + 1] != 'u') return -1;
    int unit = 0;
    for (size_t digit = index + 2; digit < index + 6; ++digit) {
        const int value = hexDigitValue(json[digit]);
        if (value < 0) return -1;
        unit = unit * 16 + value;
    }
    return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with every escaped surrogate that has no partner written as U+FFFD, or nothing when
// it holds none. Escapes are read from the left, so "\\" is a backslash and not an escape.
std::optional<std::string> replacingLoneSurrogateEscapes(std::string_view json) {
    std::string repaired;
    size_t copied = 0;
    bool replaced = false;
    for (size_t index = json.find('\\'); index != std::string_view::npos; index = json.find('\\', index)) {
        const int unit = escapedUnit(json, index);
        if (unit < 0) {
            index += 2;
            continue;
        }
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(json, index + 6))) {
            index += 12;
            continue;
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            repaired.append(json.substr(copied, index - copied)).append("\\ufffd");
            copied = index + 6;
            replaced = true;
        }
        index += 6;
    }
    if (!replaced) return std::nullopt;
    repaired.append(json.substr(copied));
    return repaired;
}

} // namespace

std::optional<nlohmann::json> scriptMessageBodyFromJSON(std::string_view json) {
    auto body = nlohmann::json::parse(json, nullptr, false);
    if (!body.is_discarded()) return body;
    // The engine writes half of a surrogate pair in a page's string as an escape that JSON
    // refuses; such a text is read with U+FFFD in its place rather than lost whole.
    const auto repaired = replacingLoneSurrogateEscapes(json);
    if (!repaired) return std::nullopt;
    body = nlohmann::json::parse(*repaired, nullptr, false);
    if (body.is_discarded()) return std::nullopt;
    return body;
}

MossGridSecurityOrigin securityOriginFromText(std::string_view text) {
    // An origin is exactly "scheme://host[:port]": no path, query, fragment or credentials.
    const auto url = MossGridUrl::parse(text);
    if (!url || !url->host() || url->host()->empty() || url->user() || url->query() || url->fragment() ||
        !url->path().empty() || !isLowerCaseProtocol(url->scheme()))
        return {};
    MossGridSecurityOrigin origin{url->scheme(), *url->host(), 0};
    if (const auto port = url->port(); port && *port != defaultPort(origin.protocol)) origin.port = *port;
    return origin;
}

namespace {

// The detached member's bytes, or nothing when the body travelled whole.
MossGridVariant detachedBytes(GVariant* parameters) {
    MossGridVariant bytes(g_variant_get_child_value(parameters, 5));
    if (g_variant_n_children(bytes.get()) == 0) return {};
    return bytes;
}

std::span<const std::uint8_t> byteSpan(GVariant* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    return {data, size};
}

// The body as the page posted it, less the detached member when its bytes travelled apart.
// Absent when it is not JSON or is larger than the channel takes, or when the bytes should not
// have travelled apart.
std::optional<nlohmann::json> messageBody(const wire::Channel& channel, std::string_view json,
                                          std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        if (json.size() > channel.maximumBodyBytes) return std::nullopt;
        return scriptMessageBodyFromJSON(json);
    }
    const std::size_t textBytes = wire::base64TextBytes(bytes.size());
    if (channel.detachedMember.empty() || textBytes < wire::smallestDetachedText ||
        wire::bodyBytesWithDetachedMember(json.size(), channel.detachedMember, textBytes) > channel.maximumBodyBytes)
        return std::nullopt;
    auto body = scriptMessageBodyFromJSON(json);
    if (!body || !body->is_object() || body->contains(channel.detachedMember)) return std::nullopt;
    return body;
}

} // namespace

MossGridBytesApart mapSealedMemoryFile(int descriptor, std::size_t largestBytes) {
    // Sealed, the file can neither lose pages under the mapping, which would end the reader with
    // a bus error, nor change while it is read.
    constexpr int requiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    const int seals = fcntl(descriptor, F_GET_SEALS);
    if (seals < 0 || (seals & requiredSeals) != requiredSeals) return {};
    struct stat facts {};
    if (fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size <= 0 ||
        std::uint64_t(facts.st_size) > largestBytes)
        return {};
    const auto size = std::size_t(facts.st_size);
    // Populated at once: one call instead of a fault on every page as the bytes are read.
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
    if (mapping == MAP_FAILED) return {};
    std::shared_ptr<const void> owner(mapping,
                                      [size](const void* address) { munmap(const_cast<void*>(address), size); });
    return {{static_cast<const std::uint8_t*>(mapping), size}, std::move(owner)};
}

std::optional<MossGridScriptMessage> decodeScriptMessage(GVariant* parameters, std::string_view serviceHost,
                                                         const std::optional<MossGridBytesApart>& bytesApart) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::scriptMessageParametersType)))
        return std::nullopt;
    const char* name = nullptr;
    gboolean isMainFrame = FALSE;
    const char* origin = nullptr;
    const char* frameAddress = nullptr;
    const char* body = nullptr;
    g_variant_get(parameters, "(&sb&s&s&s@ay)", &name, &isMainFrame, &origin, &frameAddress, &body, nullptr);
    // The frame is judged before the body is read, so that a refused frame cannot make the
    // user interface parse what it sends.
    const auto* channel = wire::channelNamed(name);
    if (!channel || !wire::acceptsFrame(*channel, isMainFrame, origin, serviceHost)) return std::nullopt;
    // A body that cannot be read reaches the channel as null, which no bridge takes for a
    // request: the control strip then clears its list rather than keep labels that no longer
    // match the page's buttons.
    auto inParameters = detachedBytes(parameters);
    MossGridBytesApart detached;
    if (inParameters) {
        // The bytes stay where the message arrived: the child shares the parameters' memory.
        detached.bytes = byteSpan(inParameters.get());
        detached.owner = std::shared_ptr<const void>(inParameters.release(), [](const void* variant) {
            g_variant_unref(static_cast<GVariant*>(const_cast<void*>(variant)));
        });
    }
    const bool readable = !bytesApart || (!bytesApart->bytes.empty() && detached.bytes.empty());
    if (bytesApart) detached = *bytesApart;
    auto convertedBody = readable ? messageBody(*channel, body, detached.bytes) : std::nullopt;

    MossGridScriptMessage message;
    message.name = name;
    message.body = convertedBody ? std::move(*convertedBody) : nlohmann::json(nullptr);
    if (convertedBody && !detached.bytes.empty()) {
        message.detachedBytes = detached.bytes;
        message.detachedBytesOwner = std::move(detached.owner);
    }
    message.frameInfo.isMainFrame = isMainFrame;
    message.frameInfo.securityOrigin = securityOriginFromText(origin);
    message.frameInfo.requestURL = MossGridUrl::parseLenient(frameAddress);
    return message;
}

} // namespace mossgrid
