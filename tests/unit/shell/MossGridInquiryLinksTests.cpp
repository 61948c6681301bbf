#include "browser/MossGridNavigationPolicy.h"
#include "shell/MossGridInquiryLinks.h"

#include <gtest/gtest.h>

#include <string>

namespace mossgrid {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(MossGridInquiryLinks, TurnsAValidLinkIntoTheResumePage) {
    // The host comes from MossGridNavigationPolicy::serviceHost(), so the expected address follows
    // whatever host the policy gives.
    const auto url = MossGridInquiryLinks::resumeURL("mossgrid://demande/" + token);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(),
              "https://" + MossGridNavigationPolicy::serviceHost() + "/extensions/reprendre-pivotmart.html#" + token);
    EXPECT_EQ(url->fragment(), token);
    EXPECT_EQ(url->path(), "/extensions/reprendre-pivotmart.html");
}

TEST(MossGridInquiryLinks, DropsEveryOtherLink) {
    std::string upper = token;
    upper[10] = 'A';
    // Each case changes a single thing from the valid link: one uppercase digit; one character too
    // few or too many; a trailing slash, query or fragment; a capital in the scheme or host; a
    // doubled slash; a last character that is not hexadecimal or is a space; an empty token;
    // another scheme; or an empty string.
    const std::string cases[] = {
        "mossgrid://demande/" + upper,
        "mossgrid://demande/" + token.substr(1),
        "mossgrid://demande/" + token + "0",
        "mossgrid://demande/" + token + "/",
        "mossgrid://demande/" + token + "?x=1",
        "mossgrid://demande/" + token + "#f",
        "Mossgrid://demande/" + token,
        "mossgrid://Demande/" + token,
        "mossgrid://demande//" + token.substr(1),
        "mossgrid://demande/" + token.substr(0, 63) + "g",
        "mossgrid://demande/" + token.substr(0, 63) + " ",
        "mossgrid://demande/",
        "https://demande/" + token,
        "",
    };
    for (const auto& link : cases) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(MossGridInquiryLinks::resumeURL(link));
    }
}

} // namespace
} // namespace mossgrid
