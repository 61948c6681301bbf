#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// An RFC 3986 URI reference (absolute, network-path, absolute-path or relative-path) split
// into its parts, each kept as written.
struct MossGridUrlReference {
    std::optional<std::string> scheme;
    std::optional<std::string> userInfo;
    // Host and port as written; present whenever the reference has an authority.
    std::optional<std::string> hostAndPort;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Fails on anything RFC 3986 does not allow: characters outside its set, a bad percent
    // escape, a malformed authority, a colon in the first segment of a relative path.
    static std::optional<MossGridUrlReference> parse(std::string_view text);

    std::string text() const;
};

struct MossGridUrlQueryItem {
    std::string name;
    std::optional<std::string> value; // absent when the item has no "="
};

// Items split at "&" and at the first "=", then percent-decoded; absent when decoding fails.
std::vector<std::optional<MossGridUrlQueryItem>> mossGridQueryItems(std::string_view query);

} // namespace mossgrid
