#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

struct MossGridQueryItem {
    std::string name;
    std::optional<std::string> value; // absent when the item has no "="

    bool operator==(const MossGridQueryItem&) const = default;
};

// An absolute address as RFC 3986 reads it. Parts keep their written form, except the
// path, which is read percent-decoded.
class MossGridUrl {
public:
    // Fails on text that is not an RFC 3986 URI: characters outside its set, a bad
    // percent escape, a port out of range.
    static std::optional<MossGridUrl> parse(std::string_view text);
    // The one reading for every address that comes from the web engine. The engine writes
    // WHATWG URLs, which keep characters that RFC 3986 refuses: "{", "}", "|", "^" or "`" in a
    // query, "<" or a space in an opaque path (data addresses), a "%" that starts no escape.
    // Such characters are percent-encoded first, then the text is parsed as above, so that the
    // rules always see the address.
    static std::optional<MossGridUrl> parseLenient(std::string_view text);

    // The scheme as written: "HTTPS" stays upper case.
    const std::string& scheme() const { return scheme_; }
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    // Absent when the address has no authority or an empty one.
    const std::optional<std::string>& host() const { return host_; }
    // Absent when the address names no port.
    std::optional<int> port() const { return port_; }
    // Percent escapes decoded, a trailing "/" removed unless the path is only "/". When the
    // decoded bytes are not valid UTF-8 the path keeps its escapes.
    const std::string& path() const { return path_; }
    const std::string& encodedPath() const { return encodedPath_; }
    const std::optional<std::string>& query() const { return query_; }
    // Items split at "&" and at the first "=", names and values percent-decoded.
    std::vector<MossGridQueryItem> queryItems() const;
    const std::optional<std::string>& fragment() const { return fragment_; }
    const std::string& absoluteString() const { return absoluteString_; }

    bool operator==(const MossGridUrl& other) const { return absoluteString_ == other.absoluteString_; }

private:
    MossGridUrl() = default;

    std::string scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::string encodedPath_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string absoluteString_;
};

} // namespace mossgrid
