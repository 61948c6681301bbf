#pragma once

#include "engine/MossGridEngine.h"
#include "support/MossGridError.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace mossgrid {

// A login page's request that passed the gate, with what serving and delivering it needs.
struct MossGridCredentialRequest {
    std::string id;
    std::string action;
    nlohmann::json body;
    std::weak_ptr<MossGridWebView> webView;
    // The document the web view showed when the request arrived: only it may have the reply.
    MossGridCommittedDocument page;
};

namespace MossGridCredentialRequests {

inline constexpr std::size_t maxIdBytes = 128;
inline constexpr std::size_t maxUsernameUTF16Units = 256;

// Applies the gate in its fixed order: main frame, service origin, the frame on the login
// page, the web view on the login page, an object body with an "id", a well-formed id, a
// string "action". Anything refused gets no answer at all.
std::optional<MossGridCredentialRequest> admit(const MossGridScriptMessage& message);

// Whether the id is 1 to 128 bytes of ASCII letters, digits, "_" and "-".
bool isValidId(const std::string& id);

// The username that a "load" or "forget" names: none without a payload or a "username"; an
// error for a payload that is not an object, or a username that is not a non-empty text of at
// most 256 UTF-16 units.
MossGridResult<std::optional<std::string>> requestedUsername(const nlohmann::json& body);

} // namespace MossGridCredentialRequests
} // namespace mossgrid
