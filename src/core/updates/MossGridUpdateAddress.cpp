/*
 * Decides where update requests may go, using GLib's GUri. Only https addresses on one given host
 * are allowed. Redirects are resolved against the current address and accepted only on that host
 * and port, up to maximumRedirects in a row. parsed() wraps the parse result in MossGridUri, whose
 * null state marks an address GLib could not read, and each public function tests it before using
 * it.
 */
#include "updates/MossGridUpdateAddress.h"

#include "support/MossGridGLib.h"
#include "updates/MossGridUpdaterError.h"

namespace mossgrid {
namespace {

MossGridUri parsed(std::string_view url) {
    // G_URI_FLAGS_ENCODED keeps percent-escapes as written instead of decoding them.
    return MossGridUri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

// A missing host becomes the empty string, so host comparisons never receive a null pointer.
std::string hostOf(GUri* uri) { return g_uri_get_host(uri) ? g_uri_get_host(uri) : ""; }

bool isHttps(GUri* uri) { return g_strcmp0(g_uri_get_scheme(uri), "https") == 0; }

bool isOnHost(GUri* uri, std::string_view host) {
    return g_ascii_strcasecmp(hostOf(uri).c_str(), std::string(host).c_str()) == 0;
}

} // namespace

std::string updateAddressHost(std::string_view url) {
    const auto uri = parsed(url);
    return uri ? hostOf(uri.get()) : "";
}

MossGridResult<void> checkUpdateAddress(std::string_view url, std::string_view host) {
    const auto uri = parsed(url);
    if (!uri || !isHttps(uri.get()))
        return updaterError(
            MossGridUpdaterErrorCode::insecureAddress,
            "L’adresse des mises à jour n’est pas une adresse https : la connexion ne serait pas sûre.");
    if (!isOnHost(uri.get(), host))
        return updaterError(MossGridUpdaterErrorCode::redirectRefused,
                            "Les mises à jour ne viennent que du service MossGrid (" + std::string(host) + ").");
    return {};
}

MossGridResult<std::string> followUpdateRedirect(std::string_view current, const std::optional<std::string>& location,
                                                 std::string_view host, int redirectsFollowed) {
    const auto base = parsed(current);
    // A relative location such as "/files/a.tar.gz" inherits the scheme, host and port of the
    // current address.
    const MossGridUri target(
        location && base ? g_uri_parse_relative(base.get(), location->c_str(), G_URI_FLAGS_ENCODED, nullptr) : nullptr);
    // The port is compared as written: an address that names the default port is another one.
    if (!target || redirectsFollowed >= updateAddress::maximumRedirects || !isHttps(target.get()) ||
        !isOnHost(target.get(), host) || g_uri_get_port(target.get()) != g_uri_get_port(base.get()))
        return updaterError(MossGridUpdaterErrorCode::redirectRefused,
                            "Le service des mises à jour a redirigé vers une adresse refusée : les mises à jour ne "
                            "viennent que de https://" +
                                std::string(host) + ".");
    MossGridChars next(g_uri_to_string(target.get()));
    return std::string(next.get());
}

} // namespace mossgrid
