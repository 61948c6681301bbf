/*
 * Turns an engine GError and the address that failed into the application's MossGridError, picking
 * the domain and code by a short chain of cases and then adding the address to the user-info.
 */
#include "MossGridWebKitErrors.h"

#include "support/MossGridGLib.h"

#include <webkit/webkit.h>

#include <string>

namespace mossgrid {

MossGridError translateWebKitError(const GError* error, const char* failingAddress) {
    MossGridError translated;
    // A null error still yields a full value (code 0, fixed text, empty user-info), so callers
    // always get something to show and journal.
    if (!error) {
        translated = {"MossGridWebKit", 0, "Erreur inconnue du moteur d’affichage.", {}};
    } else if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
        translated = {std::string(NSURLErrorDomain), NSURLErrorCancelled, errorMessage(error), {}};
    } else if (error->domain == WEBKIT_POLICY_ERROR &&
               error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
        translated = {
            std::string(WebKitErrorDomain), WebKitErrorFrameLoadInterruptedByPolicyChange, errorMessage(error), {}};
    } else {
        translated = {g_quark_to_string(error->domain), error->code, errorMessage(error), {}};
    }
    // A null or empty address adds nothing to the user-info.
    if (failingAddress && *failingAddress) {
        if (auto url = MossGridUrl::parseLenient(failingAddress)) {
            translated.userInfo.emplace(NSURLErrorFailingURLErrorKey, *std::move(url));
        } else {
            translated.userInfo.emplace(NSURLErrorFailingURLStringErrorKey, std::string(failingAddress));
        }
    }
    return translated;
}

} // namespace mossgrid
