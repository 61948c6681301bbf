/*
 * Tests parseReleaseFeed, which turns JSON text into MossGridRelease values with artefacts keyed
 * by install kind, accepting download URLs only on the given service host. It also tests
 * compareVersions and newestReleaseAfter. goodFeed builds a valid two-release feed, and each
 * malformed row damages it in one place, usually in the second release. A bad entry after a good
 * one must still refuse the whole feed. Version rows are checked in both directions, and offer
 * rows cover kinds, ordering and unreadable versions.
 */
#include "updates/MossGridReleaseFeed.h"
#include "updates/MossGridUpdateArtefact.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace mossgrid::test {
namespace {

using Json = nlohmann::json;

// Every parse gets this host; artefact URLs must name it or one of its subdomains.
constexpr const char* serviceHost = "mossgrid.test";
// 64 characters, the length of a SHA-256 digest in hex.
const std::string digest(64, 'a');
// The rows below refuse only a missing, empty or 4097-character signature, so this text only needs
// to be non-empty and short.
constexpr const char* signature =
    "untrusted comment: signature\nRUQAAAAAAAAAAAAA\ntrusted comment: timestamp:1\nAAAA\n";

Json artefact(const std::string& url) {
    return {{"url", url}, {"size", 1234}, {"sha256", digest}, {"minisign", signature}};
}

// The deb artefact is read as MossGridInstallKind::systemPackage. Its URL uses a subdomain of the
// service host.
Json release(const std::string& version) {
    return {{"version", version},
            {"build", "120"},
            {"date", "2026-12-01"},
            {"notes", "Corrections diverses."},
            {"artefacts",
             {{"portable", artefact("https://mossgrid.test/desktop/linux/mossgrid-" + version + ".tar.zst")},
              {"deb", artefact("https://downloads.mossgrid.test/mossgrid_" + version + "_amd64.deb")}}}};
}

// The newer release comes first in the list.
Json goodFeed() { return {{"releases", {release("1.2.0"), release("1.1.3")}}}; }

TEST(MossGridReleaseFeed, ReadsEveryFieldOfAGoodFeed) {
    auto feed = goodFeed();
    // Uppercase hex is accepted and stored in lowercase, as the later check of the hash shows.
    feed["releases"][0]["artefacts"]["portable"]["sha256"] = std::string(64, 'B');
    // rpm is a kind this parser does not map, so it is dropped, leaving two artefacts.
    feed["releases"][0]["artefacts"]["rpm"] = artefact("https://mossgrid.test/x.rpm");
    const auto parsed = parseReleaseFeed(feed.dump(), serviceHost);
    ASSERT_TRUE(parsed.ok()) << parsed.error().description;
    ASSERT_EQ(parsed.value().size(), 2u);
    const auto& first = parsed.value()[0];
    EXPECT_EQ(first.version, "1.2.0");
    EXPECT_EQ(first.build, "120");
    EXPECT_EQ(first.date, "2026-12-01");
    EXPECT_EQ(first.notes, "Corrections diverses.");
    // Kinds this version does not know are left out.
    ASSERT_EQ(first.artefacts.size(), 2u);
    const auto& portable = first.artefacts.at(MossGridInstallKind::portable);
    EXPECT_EQ(portable.url, "https://mossgrid.test/desktop/linux/mossgrid-1.2.0.tar.zst");
    EXPECT_EQ(portable.size, 1234u);
    EXPECT_EQ(portable.sha256, std::string(64, 'b'));
    EXPECT_EQ(portable.minisign, signature);
    EXPECT_EQ(first.artefacts.at(MossGridInstallKind::systemPackage).url,
              "https://downloads.mossgrid.test/mossgrid_1.2.0_amd64.deb");
}

TEST(MossGridReleaseFeed, AcceptsAnEmptyListAndAReleaseWithoutArtefacts) {
    // An empty artefacts object is fine, while an array in its place is refused by the
    // ArtefactsArray row.
    EXPECT_TRUE(parseReleaseFeed(R"({"releases": []})", serviceHost).ok());
    auto feed = goodFeed();
    feed["releases"][0]["artefacts"] = Json::object();
    const auto parsed = parseReleaseFeed(feed.dump(), serviceHost);
    ASSERT_TRUE(parsed.ok()) << parsed.error().description;
    EXPECT_TRUE(parsed.value()[0].artefacts.empty());
}

struct MalformedFeed {
    const char* name;
    // Changes the good feed in place to break exactly one rule.
    std::function<void(Json&)> damage;
};

void PrintTo(const MalformedFeed& row, std::ostream* out) { *out << row.name; }

class MossGridMalformedFeed : public ::testing::TestWithParam<MalformedFeed> {};

TEST_P(MossGridMalformedFeed, RefusesTheWholeFeed) {
    auto feed = goodFeed();
    // Most rows damage the second release, so a valid first release must not let a partial result
    // through.
    GetParam().damage(feed);
    const auto parsed = parseReleaseFeed(feed.dump(), serviceHost);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().domain, MossGridUpdaterErrorDomain);
    EXPECT_EQ(parsed.error().code, static_cast<long>(MossGridUpdaterErrorCode::invalidFeed));
    // The description must say something, so callers can show why the feed was refused.
    EXPECT_FALSE(parsed.error().description.empty());
}

// Non-const operator[] would create missing keys, but every path used here exists in goodFeed.
Json& second(Json& feed) { return feed["releases"][1]; }
Json& portable(Json& feed) { return second(feed)["artefacts"]["portable"]; }

// Rules the rows pin down: the version uses digits and dots only, no empty part, and 65 characters
// is too long. The build is text without control characters. The date is YYYY-MM-DD and a real
// calendar day. The notes are text, and 32 KiB plus one character is too long. The artefacts field
// is an object. URLs are absolute https on the host, without credentials or spaces. The size is a
// positive integer. The hash is exactly 64 hex characters. The signature is non-empty, and 4097
// characters is too long. A broken deb artefact fails the feed just as a broken portable one does.
const MalformedFeed malformedFeeds[] = {
    {"NotAnObject", [](Json& feed) { feed = Json::array(); }},
    {"NoReleases", [](Json& feed) { feed.erase("releases"); }},
    {"ReleasesNotArray", [](Json& feed) { feed["releases"] = Json::object(); }},
    {"ReleaseNotObject", [](Json& feed) { second(feed) = "1.2.0"; }},
    {"VersionMissing", [](Json& feed) { second(feed).erase("version"); }},
    {"VersionNumber", [](Json& feed) { second(feed)["version"] = 1.2; }},
    {"VersionEmpty", [](Json& feed) { second(feed)["version"] = ""; }},
    {"VersionLetters", [](Json& feed) { second(feed)["version"] = "1.2.0-beta"; }},
    {"VersionEmptyPart", [](Json& feed) { second(feed)["version"] = "1..2"; }},
    {"VersionTrailingDot", [](Json& feed) { second(feed)["version"] = "1.2."; }},
    {"VersionSign", [](Json& feed) { second(feed)["version"] = "-1.2"; }},
    {"VersionHuge", [](Json& feed) { second(feed)["version"] = std::string(65, '1'); }},
    {"BuildMissing", [](Json& feed) { second(feed).erase("build"); }},
    {"BuildNumber", [](Json& feed) { second(feed)["build"] = 120; }},
    {"BuildControlCharacters", [](Json& feed) { second(feed)["build"] = "12\n0"; }},
    {"DateMissing", [](Json& feed) { second(feed).erase("date"); }},
    {"DateShape", [](Json& feed) { second(feed)["date"] = "01/12/2026"; }},
    {"DateNotInCalendar", [](Json& feed) { second(feed)["date"] = "2026-02-30"; }},
    {"NotesMissing", [](Json& feed) { second(feed).erase("notes"); }},
    {"NotesNotText", [](Json& feed) { second(feed)["notes"] = Json::array(); }},
    {"NotesHuge", [](Json& feed) { second(feed)["notes"] = std::string(32 * 1024 + 1, 'x'); }},
    {"ArtefactsMissing", [](Json& feed) { second(feed).erase("artefacts"); }},
    {"ArtefactsArray", [](Json& feed) { second(feed)["artefacts"] = Json::array(); }},
    {"ArtefactNotObject", [](Json& feed) { portable(feed) = "https://mossgrid.test/a"; }},
    {"UrlMissing", [](Json& feed) { portable(feed).erase("url"); }},
    {"UrlPlainHttp", [](Json& feed) { portable(feed)["url"] = "http://mossgrid.test/a.tar.zst"; }},
    {"UrlOtherHost", [](Json& feed) { portable(feed)["url"] = "https://example.org/a.tar.zst"; }},
    {"UrlHostEndingLikeService", [](Json& feed) { portable(feed)["url"] = "https://evilmossgrid.test/a"; }},
    {"UrlServiceAsSubdomain", [](Json& feed) { portable(feed)["url"] = "https://mossgrid.test.example.org/a"; }},
    {"UrlWithCredentials", [](Json& feed) { portable(feed)["url"] = "https://user@mossgrid.test/a"; }},
    {"UrlNotAnAddress", [](Json& feed) { portable(feed)["url"] = "https://mossgrid.test/a b"; }},
    {"UrlRelative", [](Json& feed) { portable(feed)["url"] = "/desktop/linux/a.tar.zst"; }},
    {"UrlFile", [](Json& feed) { portable(feed)["url"] = "file:///tmp/a.tar.zst"; }},
    {"SizeMissing", [](Json& feed) { portable(feed).erase("size"); }},
    {"SizeZero", [](Json& feed) { portable(feed)["size"] = 0; }},
    {"SizeNegative", [](Json& feed) { portable(feed)["size"] = -5; }},
    {"SizeFraction", [](Json& feed) { portable(feed)["size"] = 12.5; }},
    {"SizeText", [](Json& feed) { portable(feed)["size"] = "1234"; }},
    {"HashMissing", [](Json& feed) { portable(feed).erase("sha256"); }},
    {"HashShort", [](Json& feed) { portable(feed)["sha256"] = std::string(63, 'a'); }},
    {"HashLong", [](Json& feed) { portable(feed)["sha256"] = std::string(65, 'a'); }},
    {"HashNotHex", [](Json& feed) { portable(feed)["sha256"] = std::string(63, 'a') + "g"; }},
    {"SignatureMissing", [](Json& feed) { portable(feed).erase("minisign"); }},
    {"SignatureEmpty", [](Json& feed) { portable(feed)["minisign"] = ""; }},
    {"SignatureHuge", [](Json& feed) { portable(feed)["minisign"] = std::string(4097, 'A'); }},
    {"DebArtefactBroken", [](Json& feed) { second(feed)["artefacts"]["deb"]["size"] = 0; }},
};

INSTANTIATE_TEST_SUITE_P(Rows, MossGridMalformedFeed, ::testing::ValuesIn(malformedFeeds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MossGridReleaseFeed, RefusesTextThatIsNotJsonOrTooLarge) {
    // "null" is valid JSON but not an object. The last text holds a byte that is not valid UTF-8,
    // which the JSON reader rejects.
    for (const std::string text : {"", "{", "{\"releases\": [}", "null", "{\"releases\": [\"\xff\"]}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseReleaseFeed(text, serviceHost).ok());
    }
    // A feed over 1 MiB is refused even when well formed.
    auto feed = goodFeed();
    // The padding alone is 1 MiB (1048576 bytes), so the dumped feed is larger than that whatever
    // the rest holds.
    feed["padding"] = std::string(1024 * 1024, ' ');
    EXPECT_FALSE(parseReleaseFeed(feed.dump(), serviceHost).ok());
}

TEST(MossGridReleaseFeed, AcceptsTheServiceHostInAnyCaseAndItsSubdomainsOnAnyPort) {
    // The scheme and host compare without regard to case, a port is allowed, and a trailing dot on
    // the host is accepted. In contrast, evilmossgrid.test is refused, because a match must end at
    // a label boundary.
    for (const char* url : {"https://MOSSGRID.test/a", "HTTPS://mossgrid.test/a", "https://cdn.mossgrid.test/a",
                            "https://a.b.mossgrid.test:8443/a", "https://mossgrid.test./a"}) {
        SCOPED_TRACE(url);
        auto feed = goodFeed();
        portable(feed)["url"] = url;
        const auto parsed = parseReleaseFeed(feed.dump(), serviceHost);
        EXPECT_TRUE(parsed.ok()) << parsed.error().description;
    }
}

struct VersionOrder {
    const char* left;
    const char* right;
    // Sign of the comparison; nullopt when either side is not a readable version.
    std::optional<int> order;
};

TEST(MossGridReleaseFeed, ComparesVersionsNumberByNumber) {
    // Parts compare as numbers, missing parts count as zero, and leading zeros are ignored. For
    // example, 1.10.0 against 1.9.3 gives 1 because 10 > 9, and 1.2.1 against 1.2 gives 1 because
    // 1 > 0.
    const VersionOrder rows[] = {
        {"1.2.0", "1.2.0", 0},
        {"1.2", "1.2.0", 0},
        {"1.2.0.0", "1.2", 0},
        {"1.02", "1.2", 0},
        {"0", "0.0", 0},
        {"1.10.0", "1.9.3", 1},
        {"1.9.3", "1.10.0", -1},
        {"2", "1.99.99", 1},
        {"1.2.1", "1.2", 1},
        {"1.2", "1.2.1", -1},
        {"10.0", "9.0", 1},
        // Longer than any machine integer.
        {"1.123456789012345678901234567890", "1.123456789012345678901234567889", 1},
        {"1.2.0-beta", "1.2.0", std::nullopt},
        {"", "1.0", std::nullopt},
        {"1.0", "v1.0", std::nullopt},
        {"1..0", "1.0", std::nullopt},
        {"1.0 ", "1.0", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.left) + " vs " + row.right);
        EXPECT_EQ(compareVersions(row.left, row.right), row.order);
        // Swapping the arguments must negate the result, while nullopt stays nullopt.
        const auto reversed = row.order ? std::optional<int>(-*row.order) : std::nullopt;
        EXPECT_EQ(compareVersions(row.right, row.left), reversed);
    }
}

// Only the version and the set of kinds vary between rows; every artefact is identical.
MossGridRelease releaseWith(const char* version, std::initializer_list<MossGridInstallKind> kinds) {
    MossGridRelease result;
    result.version = version;
    for (const auto kind : kinds)
        result.artefacts[kind] = MossGridReleaseArtefact{"https://mossgrid.test/a", 1, digest, "s"};
    return result;
}

struct NewestRow {
    const char* name;
    std::vector<MossGridRelease> releases;
    const char* running;
    MossGridInstallKind kind;
    std::optional<std::string> offered;
};

// The offer is the highest version strictly above the running one among releases that carry an
// artefact for the kind, whatever the list order. For example, 1.3.0, 1.10.0 and 1.2.0 give
// 1.10.0, compared as numbers. A buildTree install takes a release even with no artefacts. A
// running version that cannot be read, such as "dev", gets no offer.
TEST(MossGridReleaseFeed, OffersOnlyTheNewestReleaseAfterTheRunningOneWithAnArtefactForTheKind) {
    using enum MossGridInstallKind;
    const NewestRow rows[] = {
        {"NewerOffered",
         {releaseWith("1.1.3", {portable}), releaseWith("1.2.0", {portable})},
         "1.1.3",
         portable,
         "1.2.0"},
        {"NewestOfSeveralInAnyOrder",
         {releaseWith("1.3.0", {portable}), releaseWith("1.10.0", {portable}), releaseWith("1.2.0", {portable})},
         "1.1.3",
         portable,
         "1.10.0"},
        {"SameVersionNever", {releaseWith("1.1.3", {portable, systemPackage})}, "1.1.3", portable, std::nullopt},
        {"SameVersionWrittenOtherwiseNever", {releaseWith("1.1.3.0", {portable})}, "1.1.3", portable, std::nullopt},
        {"OlderNever",
         {releaseWith("1.0.9", {portable}), releaseWith("0.9", {portable})},
         "1.1.3",
         portable,
         std::nullopt},
        {"SkipsNewestWithoutPortable",
         {releaseWith("1.3.0", {systemPackage}), releaseWith("1.2.0", {portable})},
         "1.1.3",
         portable,
         "1.2.0"},
        {"SkipsNewestWithoutPackage",
         {releaseWith("1.3.0", {portable}), releaseWith("1.2.0", {systemPackage})},
         "1.1.3",
         systemPackage,
         "1.2.0"},
        {"NothingForTheKind", {releaseWith("1.3.0", {portable})}, "1.1.3", systemPackage, std::nullopt},
        {"BuildTreeTakesAnyRelease",
         {releaseWith("1.3.0", {}), releaseWith("1.2.0", {portable})},
         "1.1.3",
         buildTree,
         "1.3.0"},
        {"BuildTreeNeverOlder", {releaseWith("1.1.0", {portable})}, "1.1.3", buildTree, std::nullopt},
        {"RunningVersionUnreadable", {releaseWith("1.3.0", {portable})}, "dev", portable, std::nullopt},
        {"EmptyFeed", {}, "1.1.3", portable, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto offered = newestReleaseAfter(row.releases, row.running, row.kind);
        // Only the offered version is compared, not the whole release.
        EXPECT_EQ(offered ? std::optional<std::string>(offered->version) : std::nullopt, row.offered);
    }
}

} // namespace
} // namespace mossgrid::test
