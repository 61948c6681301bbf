#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// An RFC 3986 URI reference (absolute, network-path, absolute-path or relative-path) split
// into its parts, each kept as written. The parts view the parsed text, which must outlive them.
struct MossGridUrlReference {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> userInfo;
    // Host and port as written; present whenever the reference has an authority.
    std::optional<std::string_view> hostAndPort;
    std::string_view path;
    std::optional<std::string> query;
    std::optional<std::string_view> fragment;

    // Fails on anything RFC 3986 does not allow: characters outside its set, a bad percent
    // escape, a malformed authority, a colon in the first segment of a relative path.
    static std::optional<MossGridUrlReference> parse(std::string_view text);

    std::string text() const;
    // Appends the text to a string, whose room may serve again.
    void appendText(std::string& text) const;
};

} // namespace mossgrid
