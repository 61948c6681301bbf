#pragma once

#include "support/MossGridServiceOrigin.h"

#include <array>
#include <cstddef>
#include <string_view>

// How the web-process extension and the user interface process talk about script messages, and
// which frames may speak on which channel. Header-only and free of every library, so that the
// extension can share it without linking the core.
namespace mossgrid::wire {

// The name of the user message that carries one postMessage call to the web view.
inline constexpr const char* scriptMessageName = "mossgrid-script-message";

// Its parameters: channel name, whether the sending frame is the main frame, the frame's
// serialised security origin ("null" when opaque), the address the frame's document was loaded
// from, the body as JSON, and the bytes that the body's detached member decodes to (empty when
// none, or when they travel apart). The extension sends those bytes apart, in a sealed memory
// file that is the message's one file descriptor, whenever it can make one: megabytes then
// cross without the copies that the engine makes of a message's parameters on both sides.
// Written by newScriptMessageParameters (MossGridScriptMessageParameters.h).
inline constexpr const char* scriptMessageParametersType = "(sbsssay)";

// The extension's settings at start-up: the service host, which the channels' frame rules name.
inline constexpr const char* extensionSettingsType = "(s)";

// The name of the private script world in which the extension reads a frame's origin and
// keeps the token of the frame's current document.
inline constexpr const char* isolatedWorldName = "mossgrid-frame-facts";

// Which frames a channel hears. Checked in the web process before a body is serialised, and
// again in the user interface before it is parsed, so that a refused frame costs nothing.
enum class FrameRule {
    // The main frame of an https document of exactly the service host, on the default port.
    serviceMainFrame,
    // Any frame of an https document of the service host or one of its subdomains, any port.
    serviceFamilyAnyFrame,
    // The main frame of an https document of the service host or one of its subdomains.
    serviceFamilyMainFrame,
};

struct Channel {
    std::string_view name;
    FrameRule frames;
    std::size_t maximumBodyBytes; // of the body's JSON text
    // A channel whose bodies carry megabytes of base64 in one string member names that member.
    // When a body is an object whose member is a long text of strict base64, the extension
    // decodes it and sends its bytes beside the JSON of the rest of the body: the user interface
    // copies them once where they belong instead of parsing megabytes of JSON and decoding them.
    std::string_view detachedMember = {};
};

inline constexpr std::size_t kibibyte = 1024;
inline constexpr std::size_t mebibyte = 1024 * kibibyte;

// Shorter strings travel inside the JSON, where they cost little.
inline constexpr std::size_t smallestDetachedText = 64 * kibibyte;

// The most bytes that a file sent apart may hold: what the largest channel's limit could decode to.
inline constexpr std::size_t largestBytesApart = 6 * mebibyte;

// The length of the strict base64 text (padded, nothing else) that decodes to this many bytes:
// the text that the page posted when they travelled apart from the JSON.
inline constexpr std::size_t base64TextBytes(std::size_t decodedBytes) { return (decodedBytes + 2) / 3 * 4; }

// The length of the body's JSON if the detached member's text were written into it, inside the
// braces of the rest's JSON and after a comma unless the rest is empty: the limit of the channel
// applies to that, whichever way the body travels. Base64 is written in JSON as it stands.
inline constexpr std::size_t bodyBytesWithDetachedMember(std::size_t restBytes, std::string_view member,
                                                         std::size_t textBytes) {
    const std::size_t emptyObjectBytes = std::string_view("{}").size();
    const std::size_t punctuation = std::string_view(R"("":"")").size() + (restBytes > emptyObjectBytes ? 1 : 0);
    return restBytes + member.size() + textBytes + punctuation;
}

// Every channel of the application. Every document of every web process gets all of them,
// whenever its process started; a web view delivers only to the handlers registered on it.
inline constexpr std::array<Channel, 4> channels{{
    {"mossgridCredentials", FrameRule::serviceMainFrame, 64 * kibibyte},
    {"mossGridDiagnostics", FrameRule::serviceFamilyAnyFrame, 1 * mebibyte},
    {"mossGridPrint", FrameRule::serviceFamilyMainFrame, 8 * mebibyte, "data"},
    {"mossGridTouchBar", FrameRule::serviceFamilyMainFrame, 64 * kibibyte},
}};

inline constexpr const Channel* channelNamed(std::string_view name) {
    for (const auto& channel : channels)
        if (channel.name == name) return &channel;
    return nullptr;
}

namespace detail {

// The host and port of a serialised https origin ("https://host" or "https://host:port"); false
// for an opaque origin ("null"), another scheme or anything that is not an origin.
inline constexpr bool splitHttpsOrigin(std::string_view origin, std::string_view& host, std::string_view& port) {
    constexpr std::string_view prefix = "https://";
    if (origin.size() <= prefix.size() || origin.substr(0, prefix.size()) != prefix) return false;
    const std::string_view rest = origin.substr(prefix.size());
    const auto colon = rest.find(':');
    host = rest.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (host.empty() || host.find_first_of("/?#@[]") != std::string_view::npos) return false;
    if (colon != std::string_view::npos && port.empty()) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace detail

// Whether the channel hears a frame with these facts. The origin is the frame's serialised
// security origin as the engine gives it.
inline constexpr bool acceptsFrame(const Channel& channel, bool isMainFrame, std::string_view origin,
                                   std::string_view serviceHost) {
    using MossGridServiceOrigin::Reach;
    std::string_view host;
    std::string_view port;
    if (!detail::splitHttpsOrigin(origin, host, port)) return false;
    const MossGridServiceOrigin::Origin facts{"https", host, port.empty() || port == "443"};
    switch (channel.frames) {
    case FrameRule::serviceMainFrame:
        return isMainFrame && MossGridServiceOrigin::matches(facts, Reach::serviceHost, serviceHost);
    case FrameRule::serviceFamilyAnyFrame:
        return MossGridServiceOrigin::matches(facts, Reach::serviceFamily, serviceHost);
    case FrameRule::serviceFamilyMainFrame:
        return isMainFrame && MossGridServiceOrigin::matches(facts, Reach::serviceFamily, serviceHost);
    }
    return false;
}

} // namespace mossgrid::wire
