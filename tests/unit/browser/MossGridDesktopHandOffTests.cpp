/*
 * Tests how MossGridDesktopHandOff sorts an address into direct, none or confirmFirst. The
 * classification is tried against a given list of mounted schemes and against the list merged from
 * the fixed schemes and those GIO's default virtual file system supports. The tests also cover
 * which main-frame destinations leave the service, and how MossGridHandOffLimiter paces hand-offs
 * over time.
 */
#include "browser/MossGridDesktopHandOff.h"
#include "browser/MossGridNavigationPolicy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace mossgrid {
namespace {

using Kind = MossGridDesktopHandOffKind;

// Scheme case does not matter, as HTTP, TEL and Archive show. http and https stay direct even
// though the list names them as mounted. Script, data, blob and about addresses are refused. Any
// scheme not known otherwise asks first.
TEST(MossGridDesktopHandOff, HandsOverWebMailAndPhoneDirectlyAndAsksForOtherSchemes) {
    // A system whose virtual file system mounts more than the fixed list.
    const std::vector<std::string> mounted{"file", "smb",   "sftp",    "ftp",   "dav",  "davs", "afp",
                                           "nfs",  "trash", "archive", "admin", "ftps", "http", "https"};
    const struct {
        const char* address;
        Kind expected;
    } rows[] = {
        {"https://example.com/", Kind::direct},
        {"HTTP://example.com/", Kind::direct},
        {"mailto:a@example.com", Kind::direct},
        {"TEL:+33123456789", Kind::direct},
        {"file:///etc/passwd", Kind::none},
        {"trash:///", Kind::none},
        {"Archive:///x.zip", Kind::none},
        {"admin:///etc/shadow", Kind::none},
        {"ftps://host/x", Kind::none},
        {"smb://server/share", Kind::none},
        {"javascript:alert(1)", Kind::none},
        {"data:text/html,x", Kind::none},
        {"blob:https://example.com/1", Kind::none},
        {"about:blank", Kind::none},
        {"zoommtg:join?id=1", Kind::confirmFirst},
        {"mossgrid://demande/0123", Kind::confirmFirst},
        {"steam://run/1", Kind::confirmFirst},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        const auto url = MossGridUrl::parse(row.address);
        // ASSERT ends the whole test at the first address that does not parse, rather than only
        // skipping that row.
        ASSERT_TRUE(url);
        EXPECT_EQ(MossGridDesktopHandOff::schemeKind(*url, mounted), row.expected);
    }
}

// Every fixed scheme must be in mountedSchemes. Then schemeKind without a list must refuse each
// scheme GIO reports, except http and https.
TEST(MossGridDesktopHandOff, RefusesTheFixedListAndEverySchemeThatGioMounts) {
    const auto& mounted = MossGridDesktopHandOff::mountedSchemes();
    for (const auto scheme : MossGridDesktopHandOff::fixedMountedSchemes)
        EXPECT_NE(std::find(mounted.begin(), mounted.end(), scheme), mounted.end()) << scheme;
    const gchar* const* supported = g_vfs_get_supported_uri_schemes(g_vfs_get_default());
    // GIO gives a null-terminated array. The loop also stops at once on a null array.
    for (; supported && *supported; ++supported) {
        SCOPED_TRACE(*supported);
        const auto url = MossGridUrl::parse(std::string(*supported) + ":///x");
        ASSERT_TRUE(url);
        const std::string scheme = *supported;
        const bool web = scheme == "http" || scheme == "https";
        EXPECT_EQ(MossGridDesktopHandOff::schemeKind(*url), web ? Kind::direct : Kind::none);
    }
}

// Pages on the service host or its subdomains stay, and so does the /test space. Sites elsewhere
// and mail addresses go directly, and application schemes ask first. data, file, blob and about
// addresses never go.
TEST(MossGridDesktopHandOff, SendsOnlyMainFrameDestinationsThatLeaveTheService) {
    const std::string host = MossGridNavigationPolicy::serviceHost();
    const struct {
        std::string address;
        Kind expected;
    } rows[] = {
        {"https://" + host + "/x", Kind::none},
        {"https://app." + host + "/x", Kind::none},
        {"https://" + host + "/test/x", Kind::none},
        {"data:text/html,x", Kind::none},
        {"https://pay.example.com/checkout", Kind::direct},
        {"mailto:a@example.com", Kind::direct},
        {"zoommtg:join", Kind::confirmFirst},
        {"file://" + host + "/etc/passwd", Kind::none},
        // The main view shows the service over https only: its plain http pages go to the browser.
        {"http://" + host + "/x", Kind::direct},
        {"blob:https://" + host + "/0f2c", Kind::none},
        {"about:srcdoc", Kind::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        // The parse result is used without a check, so every row must hold an address that parses.
        EXPECT_EQ(MossGridDesktopHandOff::mainFrameDestination(*MossGridUrl::parse(row.address)), row.expected);
    }
}

// A hand-off passes when a second has gone by since the last one that passed. Only the first
// refusal after a pass is journalled. The trace: 0 passes and 1 is journalled. 500 and 999 drop
// silently. 1000 passes, 1000 ms after 0. 1999 is the first refusal after that and is journalled.
// 2000 and 9000 pass.
TEST(MossGridHandOffLimiter, AdmitsOneHandOffPerSecondAndJournalsOneDropPerBurst) {
    using Admission = MossGridHandOffAdmission;
    using std::chrono::milliseconds;
    MossGridHandOffLimiter limiter;
    // The clock's epoch, default-constructed. Only offsets from it reach admit.
    const MossGridHandOffLimiter::Clock::time_point start{};
    const struct {
        int atMilliseconds;
        Admission expected;
    } rows[] = {
        {0, Admission::handOver},    {1, Admission::dropAndJournal}, {500, Admission::drop},
        {999, Admission::drop},      {1000, Admission::handOver},    {1999, Admission::dropAndJournal},
        {2000, Admission::handOver}, {9000, Admission::handOver},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.atMilliseconds);
        EXPECT_EQ(limiter.admit(start + milliseconds(row.atMilliseconds)), row.expected);
    }
}

} // namespace
} // namespace mossgrid
