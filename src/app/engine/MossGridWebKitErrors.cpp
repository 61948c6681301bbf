/*
 * Turns a WebKit GError into the application's MossGridError, mapping cancellations and policy
 * interruptions onto the NSURL and WebKit domains and codes, and attaching the failing address.
 */
#include "engine/MossGridWebKitErrors.h"

#include <webkit/webkit.h>

namespace mossgrid {
namespace {

constexpr const char* unknownErrorDomain = "MossGridWebKit";
constexpr const char* unknownErrorDescription = "Erreur inconnue du moteur web.";

bool isCancellation(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
}

} // namespace

MossGridError errorFromWebKit(const GError* error, const std::optional<std::string>& failingAddress) {
    // A null error keeps all of these defaults; an empty message keeps only the default text,
    // while the engine's domain and code are still taken.
    MossGridError translated{unknownErrorDomain, 1, unknownErrorDescription, {}};
    if (error) {
        translated.domain = g_quark_to_string(error->domain);
        translated.code = error->code;
        if (error->message && *error->message) translated.description = error->message;
    }
    // g_error_matches is false for a null error, so that case passes both branches; a matched
    // error changes only domain and code and keeps the engine's message.
    if (isCancellation(error)) {
        translated.domain = NSURLErrorDomain;
        translated.code = NSURLErrorCancelled;
    } else if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                               WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        translated.domain = WebKitErrorDomain;
        translated.code = WebKitErrorFrameLoadInterruptedByPolicyChange;
    }
    if (failingAddress) {
        // An address that does not parse is still worth keeping as text.
        if (auto url = MossGridUrl::parseLenient(*failingAddress))
            translated.userInfo.emplace(NSURLErrorFailingURLErrorKey, std::move(*url));
        else
            translated.userInfo.emplace(NSURLErrorFailingURLStringErrorKey, *failingAddress);
    }
    return translated;
}

} // namespace mossgrid
