#include "diagnostics/MossGridUrlReference.h"

#include "support/MossGridPercentDecoding.h"

#include <arpa/inet.h>

#include <algorithm>

namespace mossgrid {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Whether every character is unreserved, a sub-delimiter, a valid percent escape or one of
// the extra characters.
bool isComposedOf(std::string_view text, std::string_view extra) {
    for (size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (c == '%') {
            if (index + 2 >= text.size() || !isHexDigit(text[index + 1]) || !isHexDigit(text[index + 2])) return false;
            index += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelimiter(c) && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool isScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

bool isIpLiteral(std::string_view inside) {
    if (!inside.empty() && (inside.front() == 'v' || inside.front() == 'V')) {
        const auto dot = inside.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size()) return false;
        const auto version = inside.substr(1, dot - 1);
        const auto rest = inside.substr(dot + 1);
        return std::all_of(version.begin(), version.end(), isHexDigit) &&
               std::all_of(rest.begin(), rest.end(),
                           [](char c) { return isUnreserved(c) || isSubDelimiter(c) || c == ':'; });
    }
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
        const auto colon = text.find(':');
        if (!isComposedOf(text.substr(0, colon), "")) return false;
        if (colon == std::string_view::npos) return true;
        port = text.substr(colon + 1);
    }
    return isPort(port);
}

} // namespace

std::optional<MossGridUrlReference> MossGridUrlReference::parse(std::string_view text) {
    MossGridUrlReference reference;
    std::string_view rest = text;

    const auto colon = rest.find(':');
    const auto firstDelimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && colon < firstDelimiter) {
        // Without a valid scheme, the first segment of a relative path may not hold a colon.
        if (!isScheme(rest.substr(0, colon))) return std::nullopt;
        reference.scheme = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const auto fragment = rest.substr(hash + 1);
        if (!isComposedOf(fragment, ":@/?")) return std::nullopt;
        reference.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const auto query = rest.substr(question + 1);
        if (!isComposedOf(query, ":@/?")) return std::nullopt;
        reference.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto pathStart = std::min(rest.find('/'), rest.size());
        std::string_view authority = rest.substr(0, pathStart);
        rest.remove_prefix(pathStart);
        if (const auto at = authority.find('@'); at != std::string_view::npos) {
            const auto userInfo = authority.substr(0, at);
            if (!isComposedOf(userInfo, ":")) return std::nullopt;
            reference.userInfo = std::string(userInfo);
            authority.remove_prefix(at + 1);
        }
        if (!isHostAndPort(authority)) return std::nullopt;
        reference.hostAndPort = std::string(authority);
    }
    if (!isComposedOf(rest, ":@/")) return std::nullopt;
    reference.path = std::string(rest);
    return reference;
}

std::string MossGridUrlReference::text() const {
    std::string text;
    if (scheme) text.append(*scheme).append(":");
    if (hostAndPort) {
        text.append("//");
        if (userInfo) text.append(*userInfo).append("@");
        text.append(*hostAndPort);
    }
    text.append(path);
    if (query) text.append("?").append(*query);
    if (fragment) text.append("#").append(*fragment);
    return text;
}

std::vector<std::optional<MossGridUrlQueryItem>> mossGridQueryItems(std::string_view query) {
    std::vector<std::optional<MossGridUrlQueryItem>> items;
    while (true) {
        const auto end = query.find('&');
        const auto item = query.substr(0, end);
        const auto equals = item.find('=');
        auto name = percentDecodeStrict(item.substr(0, equals));
        std::optional<std::string> value;
        bool decoded = name.has_value();
        if (equals != std::string_view::npos) {
            value = percentDecodeStrict(item.substr(equals + 1));
            decoded = decoded && value.has_value();
        }
        if (decoded) {
            items.push_back(MossGridUrlQueryItem{std::move(*name), std::move(value)});
        } else {
            items.push_back(std::nullopt);
        }
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return items;
}

} // namespace mossgrid
