#pragma once

#include <glib.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace mossgrid {

// Lower-cases ASCII letters only, as scheme and host comparisons need; other bytes stay.
inline std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return static_cast<char>(g_ascii_tolower(c)); });
    return lowered;
}

} // namespace mossgrid
