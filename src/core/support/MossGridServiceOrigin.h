#pragma once

#include <cstddef>
#include <string_view>

// Which origins are the service's own. Header-only and free of every library, so that the
// web-process extension judges frames by the same rule as the user interface without linking
// the core.
namespace mossgrid::MossGridServiceOrigin {

enum class Reach {
    // https, exactly the service host, on the default port: where the login page lives.
    serviceHost,
    // https, the service host or one of its subdomains, on any port.
    serviceFamily,
};

// An origin as the rule reads it.
struct Origin {
    std::string_view protocol; // "https", without ":"; compared exactly, as origins spell it
    std::string_view host;
    bool defaultPort = true; // no port, or the protocol's own
};

namespace detail {

inline constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// A subdomain has a label of its own before the dot: ".host" is not one.
inline constexpr bool isServiceFamilyHost(std::string_view host, std::string_view serviceHost) {
    if (equalsIgnoringAsciiCase(host, serviceHost)) return true;
    return host.size() > serviceHost.size() + 1 && host[host.size() - serviceHost.size() - 1] == '.' &&
           equalsIgnoringAsciiCase(host.substr(host.size() - serviceHost.size()), serviceHost);
}

} // namespace detail

// Whether the origin is within the reach of the service. Host names are compared without
// regard to ASCII letter case; an opaque origin (empty protocol and host) and an empty service
// host match nothing.
inline constexpr bool matches(const Origin& origin, Reach reach, std::string_view serviceHost) {
    if (serviceHost.empty() || origin.host.empty() || origin.protocol != "https") return false;
    switch (reach) {
    case Reach::serviceHost:
        return origin.defaultPort && detail::equalsIgnoringAsciiCase(origin.host, serviceHost);
    case Reach::serviceFamily:
        return detail::isServiceFamilyHost(origin.host, serviceHost);
    }
    return false;
}

} // namespace mossgrid::MossGridServiceOrigin
