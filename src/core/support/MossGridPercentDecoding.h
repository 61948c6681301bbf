#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// Decodes every "%XY" escape. Fails on a "%" that is not followed by two hexadecimal digits,
// and when the decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecodeStrict(std::string_view text);

} // namespace mossgrid
