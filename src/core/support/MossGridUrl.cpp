/*
 * Turns address text into a MossGridUrl. It checks the characters, parses the text with GLib's
 * GUri, then copies the parts, keeping most of them as written. parseLenient is for text that
 * parse refuses: it percent-encodes the offending bytes and parses again. queryItems splits the
 * stored raw query each time it is called.
 */
#include "support/MossGridUrl.h"

#include "support/MossGridGLib.h"
#include "support/MossGridPercentDecoding.h"

#include <glib.h>

namespace mossgrid {
namespace {

// RFC 3986 characters: unreserved, reserved and "%". GUri itself would quietly escape others.
bool isUriCharacter(char c) {
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return g_ascii_isalnum(c) || allowed.find(c) != std::string_view::npos;
}

std::optional<std::string> optionalText(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

std::string readPath(const std::string& encoded) {
    // If strict decoding fails, for example on invalid UTF-8, the path keeps its escapes. A
    // trailing "/" is dropped only on longer paths: "/a/" becomes "/a", while "/" stays "/".
    std::string path = percentDecodeStrict(encoded).value_or(encoded);
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string decodedOrRaw(std::string_view text) { return percentDecodeStrict(text).value_or(std::string(text)); }

} // namespace

std::optional<MossGridUrl> MossGridUrl::parse(std::string_view text) {
    for (const char c : text) {
        if (!isUriCharacter(c)) return std::nullopt;
    }
    const std::string owned(text);
    // ENCODED makes GUri keep percent escapes in every part. HAS_PASSWORD splits the userinfo at
    // ":" into user and password.
    const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD);
    MossGridUri uri(g_uri_parse(owned.c_str(), flags, nullptr));
    if (!uri) return std::nullopt;

    MossGridUrl url;
    // GUri lower-cases the scheme; the rules compare it as written.
    url.scheme_ = owned.substr(0, owned.find(':'));
    url.user_ = optionalText(g_uri_get_user(uri.get()));
    url.password_ = optionalText(g_uri_get_password(uri.get()));
    if (const char* host = g_uri_get_host(uri.get()); host && *host) url.host_ = decodedOrRaw(host);
    // GUri reports -1 when no port is written, which leaves port_ absent.
    if (const int port = g_uri_get_port(uri.get()); port >= 0) url.port_ = port;
    url.encodedPath_ = g_uri_get_path(uri.get());
    url.path_ = readPath(url.encodedPath_);
    url.query_ = optionalText(g_uri_get_query(uri.get()));
    url.fragment_ = optionalText(g_uri_get_fragment(uri.get()));
    url.absoluteString_ = owned;
    return url;
}

// Text that already parses is returned unchanged, so escaping only ever touches addresses that the
// strict parse refused.
std::optional<MossGridUrl> MossGridUrl::parseLenient(std::string_view text) {
    if (auto url = parse(text)) return url;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        // The engine keeps a "%" that starts no escape (a query such as "?q=100%") as it is;
        // read it as the percent sign it stands for.
        const bool lonePercent = c == '%' && (index + 2 >= text.size() || !g_ascii_isxdigit(text[index + 1]) ||
                                              !g_ascii_isxdigit(text[index + 2]));
        if (isUriCharacter(c) && !lonePercent) {
            encoded.push_back(c);
            continue;
        }
        // Each byte is encoded on its own, so a two-byte UTF-8 character becomes two escapes, and
        // a space becomes "%20".
        const auto byte = static_cast<unsigned char>(c);
        encoded.push_back('%');
        encoded.push_back(digits[byte >> 4]);
        encoded.push_back(digits[byte & 0x0F]);
    }
    // This can still return nothing, for example when GUri rejects the port.
    return parse(encoded);
}

// "a=1&b" gives {a,"1"} and {b, absent}, and "a=b=c" gives name a with value "b=c". A present but
// empty query, or a trailing "&", yields an item with an empty name.
std::vector<MossGridQueryItem> MossGridUrl::queryItems() const {
    std::vector<MossGridQueryItem> items;
    if (!query_) return items;
    std::string_view rest = *query_;
    while (true) {
        const auto end = rest.find('&');
        const std::string_view item = rest.substr(0, end);
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) {
            items.push_back({decodedOrRaw(item), std::nullopt});
        } else {
            items.push_back({decodedOrRaw(item.substr(0, equals)), decodedOrRaw(item.substr(equals + 1))});
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return items;
}

} // namespace mossgrid
