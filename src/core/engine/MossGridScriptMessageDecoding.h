#pragma once

#include "engine/MossGridEngine.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace mossgrid {

// A page value serialised as JSON becomes the message body: objects with string keys, lists,
// strings, numbers, Booleans and null. Half of a surrogate pair in a string reads as U+FFFD.
// Absent when the text is not JSON.
std::optional<nlohmann::json> scriptMessageBodyFromJSON(std::string_view json);

// Reads a serialised origin such as "https://host" or "http://host:8080". An opaque origin
// ("null") or anything that is not an origin yields the empty origin, which fails every check.
MossGridSecurityOrigin securityOriginFromText(std::string_view text);

// Bytes that travelled beside a message's parameters, in a file, and what keeps them readable.
// Empty when the file could not be read.
struct MossGridBytesApart {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> owner;
};

// The bytes of a memory file that the web process sealed against being shrunk, grown or written,
// mapped for reading; the descriptor is the caller's. Empty when it is anything else (a file
// that could still change under the reader, a pipe, a socket), is empty or holds more than
// largestBytes.
MossGridBytesApart mapSealedMemoryFile(int descriptor, std::size_t largestBytes);

// The message that the web-process extension sent, without its web view. Absent when the
// parameters do not have the expected type, the channel is not the application's or the channel
// does not hear the sending frame, judged against the given service host. A body that is too
// large or not JSON is null. The detached member's bytes come in the parameters, or apart in a
// file when bytesApart is given; a message whose file could not be read, or that carries bytes
// both ways, has a null body.
std::optional<MossGridScriptMessage> decodeScriptMessage(GVariant* parameters, std::string_view serviceHost,
                                                         const std::optional<MossGridBytesApart>& bytesApart = {});

} // namespace mossgrid
