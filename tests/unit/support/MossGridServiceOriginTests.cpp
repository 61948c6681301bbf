#include "support/MossGridServiceOrigin.h"

#include <gtest/gtest.h>

#include <string>

namespace mossgrid {
namespace {

using MossGridServiceOrigin::Origin;
using MossGridServiceOrigin::Reach;

constexpr std::string_view serviceHost = "mossgrid.test";

TEST(MossGridServiceOrigin, TheServiceHostIsHttpsOnTheHostItselfAndTheFamilyAddsSubdomainsAndPorts) {
    const struct {
        const char* what;
        Origin origin;
        bool inServiceHost;
        bool inServiceFamily;
    } cases[] = {
        {"the service", {"https", "mossgrid.test", true}, true, true},
        {"the service in capitals", {"https", "MossGrid.TEST", true}, true, true},
        {"the service on another port", {"https", "mossgrid.test", false}, false, true},
        {"a subdomain", {"https", "app.mossgrid.test", true}, false, true},
        {"a subdomain in capitals on another port", {"https", "APP.mossgrid.test", false}, false, true},
        {"a deeper subdomain", {"https", "a.b.mossgrid.test", true}, false, true},
        {"an empty label before the host", {"https", ".mossgrid.test", true}, false, false},
        {"a host that only ends like it", {"https", "evilmossgrid.test", true}, false, false},
        {"the host as a subdomain of another", {"https", "mossgrid.test.other.test", true}, false, false},
        {"another site", {"https", "other.test", true}, false, false},
        {"a shorter host", {"https", "test", true}, false, false},
        {"plain http", {"http", "mossgrid.test", true}, false, false},
        {"a protocol in capitals", {"HTTPS", "mossgrid.test", true}, false, false},
        {"a secure web socket", {"wss", "mossgrid.test", true}, false, false},
        {"an opaque origin", {"", "", true}, false, false},
        {"no host", {"https", "", true}, false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(MossGridServiceOrigin::matches(row.origin, Reach::serviceHost, serviceHost), row.inServiceHost);
        EXPECT_EQ(MossGridServiceOrigin::matches(row.origin, Reach::serviceFamily, serviceHost), row.inServiceFamily);
    }
}

TEST(MossGridServiceOrigin, AnEmptyServiceHostMatchesNothing) {
    for (const auto reach : {Reach::serviceHost, Reach::serviceFamily}) {
        EXPECT_FALSE(MossGridServiceOrigin::matches({"https", "mossgrid.test", true}, reach, ""));
        EXPECT_FALSE(MossGridServiceOrigin::matches({"https", "", true}, reach, ""));
        EXPECT_FALSE(MossGridServiceOrigin::matches({"https", ".", true}, reach, ""));
    }
}

// The web-process extension judges frames with the same rule at compile time.
static_assert(MossGridServiceOrigin::matches({"https", "app.mossgrid.test", false}, Reach::serviceFamily,
                                             "mossgrid.test"));
static_assert(!MossGridServiceOrigin::matches({"https", "app.mossgrid.test", true}, Reach::serviceHost,
                                              "mossgrid.test"));

} // namespace
} // namespace mossgrid
