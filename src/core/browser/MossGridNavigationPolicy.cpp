/*
 * Implements the navigation rules as free functions over addresses and load errors. The service
 * host comes from the build setting, and the home address is built from it once; the process
 * aborts when the two do not agree. Test-space blocking first checks the host against the service
 * and its subdomains. It then percent-decodes the path for up to a fixed number of passes and
 * resolves dot segments before comparing the first segment. A blocked-test cancellation is
 * recognised from the error's domain and code together with the failing address held in the
 * error's info; the only shared state is the two function-local statics.
 */
#include "browser/MossGridNavigationPolicy.h"

#include "MossGridBuildConfig.h"
#include "support/MossGridPercentDecoding.h"

#include "support/MossGridAsciiText.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace mossgrid::MossGridNavigationPolicy {
namespace {

// Strips every leading and trailing dot, so "..svc." compares as "svc"; a string made only of dots
// becomes empty.
std::string_view trimmingDots(std::string_view text) {
    while (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    return text;
}

// Unwraps a path escaped several times over, stopping at the first pass that fails or
// changes nothing.
std::string unwrapEscapes(std::string path) {
    // Example: "%252e%252e" decodes to "%2e%2e" on the first pass and to ".." on the second, and a
    // third pass changes nothing and stops; a strict decoding failure keeps the last text that did
    // decode.
    for (int pass = 0; pass < percentDecodingPasses; ++pass) {
        auto decoded = percentDecodeStrict(path);
        if (!decoded || *decoded == path) break;
        path = std::move(*decoded);
    }
    return path;
}

std::vector<std::string> resolvedSegments(std::string path) {
    // Backslashes count as separators, the same as slashes.
    std::replace(path.begin(), path.end(), '\\', '/');
    std::vector<std::string> retained;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Empty pieces, from "//" or a leading slash, and "." are dropped.
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // ".." removes the segment kept before it but never climbs above the root, so
            // "/../a/../test/x" resolves to ["test", "x"].
            if (!retained.empty()) retained.pop_back();
            continue;
        }
        retained.emplace_back(piece);
    }
    return retained;
}

std::optional<MossGridUrl> failingAddress(const MossGridError& error) {
    const MossGridErrorInfoValue* value = error.info(NSURLErrorFailingURLErrorKey);
    // Looks under the URL key first, then the string key; a string value is parsed and may yield
    // no address.
    if (!value) value = error.info(NSURLErrorFailingURLStringErrorKey);
    if (!value) return std::nullopt;
    if (const auto* url = std::get_if<MossGridUrl>(value)) return *url;
    return MossGridUrl::parse(std::get<std::string>(*value));
}

MossGridUrl buildHomeURL() {
    const std::string text = "https://" + serviceHost() + "/";
    auto url = MossGridUrl::parse(text);
    // A setting that fails to parse, or that parses to a different host, would give a home address
    // off the service, so both stop the process.
    if (!url || url->host() != serviceHost()) {
        // The build refuses such a host; reaching this means the build setting was bypassed.
        std::fprintf(stderr, "MossGrid: the service host '%s' does not make a valid home address\n",
                     serviceHost().c_str());
        std::abort();
    }
    return *std::move(url);
}

} // namespace

const std::string& serviceHost() {
    static const std::string host = build::serviceHost;
    return host;
}

const MossGridUrl& homeURL() {
    // A function-local static is initialised once, even when two threads ask first together.
    static const MossGridUrl home = buildHomeURL();
    return home;
}

bool isMossGridHost(std::string_view host) {
    // Example with service "svc.example": "A.SVC.EXAMPLE." lowers and trims to "a.svc.example",
    // which is longer, ends with the service, and has '.' just before it, so it is true;
    // "othersvc.example" also ends with it but has 'r' there, so it is false.
    const std::string lowered = asciiLowercased(host);
    const std::string_view candidate = trimmingDots(lowered);
    const std::string& service = serviceHost();
    if (candidate == service) return true;
    return candidate.size() > service.size() && candidate.ends_with(service) &&
           candidate[candidate.size() - service.size() - 1] == '.';
}

bool blocksTestSpace(const MossGridUrl& url) {
    // Only service hosts are checked; an address without a host is never blocked.
    if (!url.host() || !isMossGridHost(*url.host())) return false;
    const auto segments = resolvedSegments(unwrapEscapes(url.path()));
    // The comparison ignores case, so "/TEST/x" and "/a/../Test" both match.
    return !segments.empty() && asciiLowercased(segments.front()) == testSpaceSegment;
}

bool shouldReturnHome(const std::optional<MossGridUrl>& from, bool isMainFrame) {
    // Subframes never go home. The main frame goes home from no address, from about:blank, or from
    // the login page over https on exactly the service host (not a subdomain, compared as given)
    // with no port or 443.
    if (!isMainFrame) return false;
    if (!from) return true;
    if (from->absoluteString() == blankPage) return true;
    const bool defaultPort = !from->port() || *from->port() == httpsDefaultPort;
    return from->scheme() == "https" && from->host() == serviceHost() && defaultPort && from->path() == loginPath;
}

bool isBlockedTestCancellation(const MossGridError& error) {
    // Either code qualifies, but only when the failing address is itself in the test space.
    const bool cancelled = error.domain == NSURLErrorDomain && error.code == NSURLErrorCancelled;
    const bool interrupted =
        error.domain == WebKitErrorDomain && error.code == WebKitErrorFrameLoadInterruptedByPolicyChange;
    if (!cancelled && !interrupted) return false;
    const auto address = failingAddress(error);
    return address && blocksTestSpace(*address);
}

} // namespace mossgrid::MossGridNavigationPolicy
