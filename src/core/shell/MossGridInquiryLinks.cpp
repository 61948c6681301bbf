/*
 * Maps an inquiry link onto the service's resume page over https, carrying the link's token as the
 * URL fragment.
 */
#include "shell/MossGridInquiryLinks.h"

#include "browser/MossGridNavigationPolicy.h"

#include <algorithm>
#include <string>

namespace mossgrid::MossGridInquiryLinks {
namespace {

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

} // namespace

std::optional<MossGridUrl> resumeURL(std::string_view link) {
    if (!link.starts_with(linkPrefix)) return std::nullopt;
    const std::string_view token = link.substr(linkPrefix.size());
    // The length is checked first; a token with upper-case hex such as "AB…" is refused, not
    // lower-cased.
    if (token.size() != tokenLength || !std::all_of(token.begin(), token.end(), isLowerHexDigit)) return std::nullopt;
    std::string address = "https://" + MossGridNavigationPolicy::serviceHost();
    address.append(resumePagePath).append("#").append(token);
    return MossGridUrl::parse(address);
}

} // namespace mossgrid::MossGridInquiryLinks
