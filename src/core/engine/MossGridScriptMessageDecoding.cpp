#include "engine/MossGridScriptMessageDecoding.h"

#include "engine/MossGridScriptMessageWire.h"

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

} // namespace

std::optional<nlohmann::json> scriptMessageBodyFromJSON(std::string_view json) {
    auto body = nlohmann::json::parse(json, nullptr, false);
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

std::optional<MossGridScriptMessage> decodeScriptMessage(GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::scriptMessageParametersType)))
        return std::nullopt;
    const char* name = nullptr;
    gboolean isMainFrame = FALSE;
    const char* origin = nullptr;
    const char* frameAddress = nullptr;
    const char* body = nullptr;
    g_variant_get(parameters, "(&sb&s&s&s)", &name, &isMainFrame, &origin, &frameAddress, &body);
    auto convertedBody = scriptMessageBodyFromJSON(body);
    if (!convertedBody) return std::nullopt;

    MossGridScriptMessage message;
    message.name = name;
    message.body = std::move(*convertedBody);
    message.frameInfo.isMainFrame = isMainFrame;
    message.frameInfo.securityOrigin = securityOriginFromText(origin);
    message.frameInfo.requestURL = MossGridUrl::parseLenient(frameAddress);
    return message;
}

} // namespace mossgrid
