#pragma once

#include "support/MossGridUrl.h"

#include <optional>
#include <string_view>

namespace mossgrid::MossGridInquiryLinks {

inline constexpr std::string_view linkPrefix = "mossgrid://demande/";
inline constexpr std::size_t tokenLength = 64;
inline constexpr std::string_view resumePagePath = "/extensions/reprendre-pivotmart.html";

// The service's resume page for a marketplace inquiry link, or nothing when the link is not
// exactly the prefix followed by 64 lower-case hexadecimal characters.
std::optional<MossGridUrl> resumeURL(std::string_view link);

} // namespace mossgrid::MossGridInquiryLinks
