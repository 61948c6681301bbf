#pragma once

#include "engine/MossGridEngine.h"

#include <glib.h>

#include <optional>
#include <string_view>

namespace mossgrid {

// A page value serialised as JSON becomes the message body: objects with string keys, lists,
// strings, numbers, Booleans and null. Half of a surrogate pair in a string reads as U+FFFD.
// Absent when the text is not JSON.
std::optional<nlohmann::json> scriptMessageBodyFromJSON(std::string_view json);

// Reads a serialised origin such as "https://host" or "http://host:8080". An opaque origin
// ("null") or anything that is not an origin yields the empty origin, which fails every check.
MossGridSecurityOrigin securityOriginFromText(std::string_view text);

// The message that the web-process extension sent, without its web view. Absent when the
// parameters do not have the expected type, the channel is not the application's or the channel
// does not hear the sending frame, judged against the given service host. A body that is too
// large or not JSON is null.
std::optional<MossGridScriptMessage> decodeScriptMessage(GVariant* parameters, std::string_view serviceHost);

} // namespace mossgrid
