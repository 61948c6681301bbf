/*
 * Parses a URI reference by peeling its parts off from the outside in: the scheme up to a colon
 * that comes before any '/', '?' or '#', then the fragment after the first '#', the query after
 * the first '?', and the authority after a leading "//" up to the next '/'; what is left is the
 * path. Each part is checked against its own character table, with percent escapes checked as
 * three characters, and any failure yields no reference. appendText writes the parts back in the
 * same order with their delimiters.
 */
#include "diagnostics/MossGridUrlReference.h"

#include <arpa/inet.h>

#include <algorithm>

namespace mossgrid {
namespace {

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
constexpr bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Characters that a part may hold besides percent escapes.
class PartCharacters {
public:
    // The table starts from the unreserved and sub-delimiter characters, and each part adds its
    // own extra characters; every byte from 128 up is refused.
    constexpr explicit PartCharacters(std::string_view extra) {
        for (int c = 0; c < 128; ++c)
            allowed_[c] = isUnreserved(static_cast<char>(c)) || isSubDelimiter(static_cast<char>(c));
        for (const char c : extra)
            allowed_[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool allows(char c) const {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 128 && allowed_[byte];
    }

private:
    bool allowed_[128] = {};
};

constexpr PartCharacters userInfoCharacters(":");
constexpr PartCharacters hostCharacters("");
constexpr PartCharacters pathCharacters(":@/");
constexpr PartCharacters queryCharacters(":@/?");

// Whether every character is allowed or part of a valid percent escape.
bool isComposedOf(std::string_view text, const PartCharacters& characters) {
    for (size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (c == '%') {
            // An escape needs two hex digits after '%'. With "a%4" (size 3) at index 1, 1 + 2 >= 3
            // refuses it, while "%41" at index 0 passes and skips its two digits.
            if (index + 2 >= text.size() || !isHexDigit(text[index + 1]) || !isHexDigit(text[index + 2])) return false;
            index += 2;
            continue;
        }
        if (!characters.allows(c)) return false;
    }
    return true;
}

bool isScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Handles the inside of brackets: either a future form "v<hex>.<chars>" or an IPv6 address, which
// is left to inet_pton.
bool isIpLiteral(std::string_view inside) {
    if (!inside.empty() && (inside.front() == 'v' || inside.front() == 'V')) {
        const auto dot = inside.find('.');
        // With dot < 2 there is no hex digit between 'v' and '.', as in "v.x"; a dot at the end
        // leaves nothing after it.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size()) return false;
        const auto version = inside.substr(1, dot - 1);
        const auto rest = inside.substr(dot + 1);
        return std::all_of(version.begin(), version.end(), isHexDigit) &&
               std::all_of(rest.begin(), rest.end(),
                           [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; });
    }
    // inet_pton needs a terminated string, so the view is copied first.
    const std::string address(inside);
    in6_addr parsed{};
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool isPort(std::string_view text) { return std::all_of(text.begin(), text.end(), isDigit); }

bool isHostAndPort(std::string_view text) {
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || !isIpLiteral(text.substr(1, close - 1))) return false;
        const auto after = text.substr(close + 1);
        if (after.empty()) return true;
        if (after.front() != ':') return false;
        port = after.substr(1);
    } else {
        // With no colon, substr(0, npos) takes the whole text as the host. An empty host or an
        // empty port still passes, because isPort accepts an empty text.
        const auto colon = text.find(':');
        if (!isComposedOf(text.substr(0, colon), hostCharacters)) return false;
        if (colon == std::string_view::npos) return true;
        port = text.substr(colon + 1);
    }
    return isPort(port);
}

} // namespace

std::optional<MossGridUrlReference> MossGridUrlReference::parse(std::string_view text) {
    MossGridUrlReference reference;
    std::string_view rest = text;

    // A colon counts as a scheme end only before the first '/', '?' or '#'. For "a/b:c" the colon
    // is at 3 and the delimiter at 1, so the whole text is a path; for "1a:b" the scheme check
    // fails and so does the parse.
    const auto colon = rest.find(':');
    const auto firstDelimiter = static_cast<size_t>(
        std::find_if(rest.begin(), rest.end(), [](char c) { return c == '/' || c == '?' || c == '#'; }) - rest.begin());
    if (colon != std::string_view::npos && colon < firstDelimiter) {
        // Without a valid scheme, the first segment of a relative path may not hold a colon.
        if (!isScheme(rest.substr(0, colon))) return std::nullopt;
        reference.scheme = rest.substr(0, colon);
        rest.remove_prefix(colon + 1);
    }
    // The fragment is cut off before the query, so a '?' inside a fragment stays in the fragment.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const auto fragment = rest.substr(hash + 1);
        if (!isComposedOf(fragment, queryCharacters)) return std::nullopt;
        reference.fragment = fragment;
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const auto query = rest.substr(question + 1);
        if (!isComposedOf(query, queryCharacters)) return std::nullopt;
        // Unlike the other parts, the query is copied into its own string rather than viewing the
        // text.
        reference.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // find returns npos when there is no '/', so min makes the authority run to the end.
        const auto pathStart = std::min(rest.find('/'), rest.size());
        std::string_view authority = rest.substr(0, pathStart);
        rest.remove_prefix(pathStart);
        if (const auto at = authority.find('@'); at != std::string_view::npos) {
            const auto userInfo = authority.substr(0, at);
            if (!isComposedOf(userInfo, userInfoCharacters)) return std::nullopt;
            reference.userInfo = userInfo;
            authority.remove_prefix(at + 1);
        }
        // After a "//", an empty authority still parses, and hostAndPort is then present but
        // empty.
        if (!isHostAndPort(authority)) return std::nullopt;
        reference.hostAndPort = authority;
    }
    if (!isComposedOf(rest, pathCharacters)) return std::nullopt;
    reference.path = rest;
    return reference;
}

std::string MossGridUrlReference::text() const {
    std::string text;
    // The reserve adds 64 to the path and query lengths to cover the other parts and the
    // delimiters.
    text.reserve(path.size() + (query ? query->size() : 0) + 64);
    appendText(text);
    return text;
}

void MossGridUrlReference::appendText(std::string& text) const {
    if (scheme) text.append(*scheme).append(":");
    if (hostAndPort) {
        text.append("//");
        if (userInfo) text.append(*userInfo).append("@");
        text.append(*hostAndPort);
    }
    text.append(path);
    if (query) text.append("?").append(*query);
    if (fragment) text.append("#").append(*fragment);
}

} // namespace mossgrid
