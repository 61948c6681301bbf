/*
 * Checks three pieces of notification handling. The policy decides from the requester's origin and
 * any remembered answer. The permissions store keeps one answer per origin in a JSON file. The
 * slots keep a bounded set of shown notifications. Policy rows pair a requester address with what
 * was remembered for it. File tests use a fresh temporary folder and read it back through a second
 * store, as a later run would. Slot tests follow identifiers and withdrawals as tags are placed,
 * replaced and removed.
 */
#include "browser/MossGridNotificationPermissions.h"
#include "browser/MossGridNotificationSlots.h"
#include "support/MossGridGLib.h"
#include "support/MossGridSettingsFile.h"
#include "support/MossGridTemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mossgrid {
namespace {

using Answer = MossGridNotificationAnswer;
using Decision = MossGridNotificationDecision;

std::optional<MossGridUrl> url(const char* text) { return MossGridUrl::parse(text); }

// Only the exact https origin of mossgrid.test, whatever the host's case or the path, query and
// fragment, is asked or given its remembered answer. Any other scheme, port, subdomain, host or
// address is refused without asking, even with a grant on record.
TEST(MossGridNotificationPolicyTest, OnlyTheServiceOriginMayAskAndOnlyItsGrantCounts) {
    const struct {
        const char* requester;
        std::optional<Answer> remembered;
        Decision expected;
    } rows[] = {
        {"https://mossgrid.test/", std::nullopt, Decision::askUser},
        {"https://MOSSGRID.test:443/messages?x=1#y", std::nullopt, Decision::askUser},
        {"https://mossgrid.test/", Answer::granted, Decision::grant},
        {"https://mossgrid.test/", Answer::denied, Decision::refuse},
        // Other origins are refused without a question, whatever was answered for the service.
        {"http://mossgrid.test/", std::nullopt, Decision::refuse},
        {"http://mossgrid.test/", Answer::granted, Decision::refuse},
        {"https://mossgrid.test:8443/", Answer::granted, Decision::refuse},
        {"https://app.mossgrid.test/", Answer::granted, Decision::refuse},
        {"https://other.test/", std::nullopt, Decision::refuse},
        {"https://mossgrid.test.other.test/", Answer::granted, Decision::refuse},
        {"https://user@other.test/", Answer::granted, Decision::refuse},
        {"about:blank", Answer::granted, Decision::refuse},
        {"data:text/html,hello", Answer::granted, Decision::refuse},
        {"file:///home/mossgrid.test/index.html", Answer::granted, Decision::refuse},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.requester);
        const auto requester = url(row.requester);
        ASSERT_TRUE(requester.has_value());
        EXPECT_EQ(MossGridNotificationPolicy::decide(requester, row.remembered), row.expected);
    }
    // A requester that could not be parsed is refused, whatever answer is passed.
    EXPECT_EQ(MossGridNotificationPolicy::decide(std::nullopt, Answer::granted), Decision::refuse);
    EXPECT_EQ(MossGridNotificationPolicy::serviceOrigin(), "https://mossgrid.test");
    EXPECT_EQ(MossGridNotificationPolicy::originOf(*url("https://Other.Test:8443/a")), "https://other.test:8443");
    EXPECT_EQ(MossGridNotificationPolicy::originOf(*url("http://other.test:80/a")), "http://other.test");
}

// Only string values "granted" and "denied" inside a "notifications" object are kept, and other
// entries are dropped one by one. Any other shape, truncated text or empty text parses to an empty
// map.
TEST(MossGridNotificationPermissionsTest, ParsesOnlyWellFormedAnswers) {
    const struct {
        const char* text;
        std::map<std::string, Answer, std::less<>> expected;
    } rows[] = {
        {R"({"notifications":{"https://mossgrid.test":"granted","https://other.test":"denied"}})",
         {{"https://mossgrid.test", Answer::granted}, {"https://other.test", Answer::denied}}},
        {R"({"notifications":{"https://mossgrid.test":"yes","a":true,"b":null,"c":"denied"}})",
         {{"c", Answer::denied}}},
        {R"({"notifications":["https://mossgrid.test"]})", {}},
        {R"(["granted"])", {}},
        {"{\"notifications\":{\"https://mossgrid.test\":\"gra", {}},
        {"", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MossGridNotificationPermissions::parse(row.text), row.expected);
    }
    const std::map<std::string, Answer, std::less<>> answers{{"https://mossgrid.test", Answer::granted},
                                                             {"https://other.test", Answer::denied}};
    // serialise and parse round-trip, so what is written can be read back unchanged.
    EXPECT_EQ(MossGridNotificationPermissions::parse(MossGridNotificationPermissions::serialise(answers)), answers);
}

class MossGridNotificationPermissionsFileTest : public ::testing::Test {
protected:
    test::TemporaryFolder temporary_{"mossgrid-notifications"};
    // This member is initialised after temporary_, in declaration order, so it can read the
    // folder's path. Swapping the two would read an unbuilt member.
    const std::filesystem::path folder_ = temporary_.path();
};

TEST_F(MossGridNotificationPermissionsFileTest, RemembersEachOriginInAnOwnerOnlyFileReplacedAsAWhole) {
    // The config/mossgrid folders do not exist yet, so the first remember must create them.
    const auto path = folder_ / "config" / "mossgrid" / "notifications.json";
    const MossGridNotificationPermissions permissions(path.string());
    EXPECT_EQ(permissions.answerFor("https://mossgrid.test"), std::nullopt);

    ASSERT_TRUE(permissions.remember("https://mossgrid.test", Answer::denied).ok());
    ASSERT_TRUE(permissions.remember("https://other.test", Answer::denied).ok());
    // Remembering an origin again replaces its answer and leaves the other origin's answer in
    // place.
    ASSERT_TRUE(permissions.remember("https://mossgrid.test", Answer::granted).ok());

    // A second reader, as the next run would be, sees both answers.
    const MossGridNotificationPermissions nextRun(path.string());
    EXPECT_EQ(nextRun.answerFor("https://mossgrid.test"), Answer::granted);
    EXPECT_EQ(nextRun.answerFor("https://other.test"), Answer::denied);
    // Answers are keyed by exact origin, so a subdomain of a remembered origin has none.
    EXPECT_EQ(nextRun.answerFor("https://app.mossgrid.test"), std::nullopt);

    struct stat file {};
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(stat(path.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(MossGridNotificationPermissionsFileTest, ACorruptFileReadsAsNeverAskedAndAFailedWriteIsAnError) {
    const auto path = folder_ / "notifications.json";
    // Unreadable content is treated as no answers at all, and remember then overwrites it.
    std::ofstream(path) << "{not json";
    const MossGridNotificationPermissions permissions(path.string());
    EXPECT_EQ(permissions.answerFor("https://mossgrid.test"), std::nullopt);
    ASSERT_TRUE(permissions.remember("https://mossgrid.test", Answer::granted).ok());
    EXPECT_EQ(permissions.answerFor("https://mossgrid.test"), Answer::granted);

    // Skipped when running as root, because root ignores permission bits and the write would
    // succeed.
    if (geteuid() != 0) {
        // Read and execute only: the folder can be listed but no file can be created in it.
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        const auto failed = permissions.remember("https://mossgrid.test", Answer::denied);
        EXPECT_FALSE(failed.ok());
        // A failed write leaves the answer already stored unchanged.
        EXPECT_EQ(permissions.answerFor("https://mossgrid.test"), Answer::granted);
    }
    // A folder where a file should be cannot hold the answers either.
    const MossGridNotificationPermissions blocked((folder_ / "notifications.json" / "inner.json").string());
    const auto status = blocked.remember("https://mossgrid.test", Answer::granted);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().domain, MossGridSettingsErrorDomain);
    EXPECT_FALSE(status.error().description.empty());
}

TEST(MossGridNotificationSlotsTest, ReplacesByTagAndWithdrawsTheOldestBeyondTheLimit) {
    // At most three notifications are shown at once. place returns the notification's identifier
    // and, when one had to go, the identifier it withdrew.
    MossGridNotificationSlots slots(3);
    // An empty tag never matches, so each untagged placement gets a new identifier.
    const auto first = slots.place("");
    const auto second = slots.place("messages");
    const auto third = slots.place("");
    EXPECT_FALSE(first.withdrawn || second.withdrawn || third.withdrawn);
    EXPECT_NE(first.id, third.id);

    // The same tag replaces its notification and makes it the newest.
    const auto replaced = slots.place("messages");
    EXPECT_EQ(replaced.id, second.id);
    EXPECT_FALSE(replaced.withdrawn);
    // shown lists identifiers from oldest to newest, and the replaced one has moved to the end.
    EXPECT_EQ(slots.shown(), (std::deque<std::string>{first.id, third.id, second.id}));

    // A fourth distinct one pushes out the oldest.
    const auto fourth = slots.place("alerts");
    EXPECT_EQ(fourth.withdrawn, first.id);
    EXPECT_EQ(slots.shown(), (std::deque<std::string>{third.id, second.id, fourth.id}));

    // A closed tag no longer replaces: it gets a new identifier and frees its slot.
    slots.remove(fourth.id);
    // After remove, only two are shown, so this placement withdraws nothing.
    const auto reopened = slots.place("alerts");
    EXPECT_NE(reopened.id, fourth.id);
    EXPECT_FALSE(reopened.withdrawn);

    // A flood keeps three on the desktop, each withdrawal naming one that was shown.
    for (int index = 0; index < 100; ++index) {
        // Odd indices are untagged and even ones carry a tag never used before, so each placement
        // is new. Because three are already shown, each one withdraws one.
        const auto placed = slots.place(index % 2 ? "" : "flood-" + std::to_string(index));
        ASSERT_TRUE(placed.withdrawn.has_value());
        EXPECT_EQ(slots.shown().size(), 3u);
    }
}

} // namespace
} // namespace mossgrid
