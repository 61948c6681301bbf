/*
 * Screens pages' script messages before any credential work. admit runs its checks in sequence and
 * returns nothing at the first failure, so a refused message produces neither a request nor an
 * error. Both the frame's request URL and the web view's committed document must be the login
 * page, and the request keeps that document. requestedUsername is applied later to an admitted
 * body and, unlike admit, reports bad input as the credential error invalid.
 */
#include "credentials/MossGridCredentialRequest.h"

#include "browser/MossGridNavigationPolicy.h"
#include "credentials/MossGridCredentialError.h"
#include "credentials/MossGridCredentialOrigin.h"
#include "credentials/MossGridCredentialText.h"
#include "support/MossGridServiceOrigin.h"

#include <glib.h>

#include <algorithm>

namespace mossgrid::MossGridCredentialRequests {
namespace {

// g_ascii_isalnum accepts only ASCII letters and digits, whatever the locale, so every byte of a
// multi-byte UTF-8 character is rejected.
bool isIdCharacter(char c) { return g_ascii_isalnum(c) || c == '_' || c == '-'; }

MossGridError invalidRequest() { return makeCredentialError(MossGridCredentialError::invalid); }

} // namespace

bool isValidId(const std::string& id) {
    return !id.empty() && id.size() <= maxIdBytes && std::all_of(id.begin(), id.end(), isIdCharacter);
}

std::optional<MossGridCredentialRequest> admit(const MossGridScriptMessage& message) {
    if (!message.frameInfo.isMainFrame) return std::nullopt;
    if (!MossGridServiceOrigin::matches(message.frameInfo.securityOrigin.facts(),
                                        MossGridServiceOrigin::Reach::serviceHost,
                                        MossGridNavigationPolicy::serviceHost()))
        return std::nullopt;
    if (!MossGridCredentialOrigin::permits(message.frameInfo.requestURL)) return std::nullopt;
    const auto webView = message.webView.lock();
    // The web view may already be gone. A dead weak pointer ends the request silently.
    if (!webView) return std::nullopt;
    // Held by value, so the request keeps the document as it stood when the message arrived.
    auto page = webView->committedDocument();
    if (!MossGridCredentialOrigin::permits(page.url)) return std::nullopt;
    const auto& body = message.body;
    if (!body.is_object() || !body.contains("id")) return std::nullopt;
    // The contains check comes first because operator[] on a const json with a missing key is not
    // allowed.
    const auto& id = body["id"];
    if (!id.is_string() || !isValidId(id.get<std::string>())) return std::nullopt;
    if (!body.contains("action") || !body["action"].is_string()) return std::nullopt;
    return MossGridCredentialRequest{id.get<std::string>(), body["action"].get<std::string>(), body, message.webView,
                                     std::move(page)};
}

MossGridResult<std::optional<std::string>> requestedUsername(const nlohmann::json& body) {
    const auto payload = body.find("payload");
    // A missing payload or username is not an error: it means no particular account.
    if (payload == body.end()) return std::optional<std::string>();
    if (!payload->is_object()) return invalidRequest();
    const auto username = payload->find("username");
    if (username == payload->end()) return std::optional<std::string>();
    if (!username->is_string()) return invalidRequest();
    const auto& text = username->get_ref<const std::string&>();
    // Length is counted in UTF-16 units, so a character outside the Basic Multilingual Plane, such
    // as an emoji, counts as two toward the limit.
    if (text.empty() || MossGridCredentialText::utf16Length(text) > maxUsernameUTF16Units) return invalidRequest();
    return std::optional<std::string>(text);
}

} // namespace mossgrid::MossGridCredentialRequests
