#include "MossGridDiagnosticsTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace mossgrid {
namespace {

using namespace mossgrid::testing;
using namespace std::chrono_literals;
using nlohmann::json;

class MossGridJournalReportTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return temporary.path() / "logs"; }

    std::unique_ptr<MossGridDiagnosticsStore>
    makeStore(int64_t maxFileBytes = MossGridDiagnosticsStore::defaultMaxFileBytes) {
        return std::make_unique<MossGridDiagnosticsStore>(
            folder(), maxFileBytes, MossGridDiagnosticsStore::defaultMaxFiles,
            MossGridDiagnosticsStore::defaultRetentionDays, environment(clock, &bundle));
    }

    std::string heading(const MossGridDiagnosticsStore& store) const {
        return "MossGrid — Journal de diagnostic local\n"
               "Rapport : " +
               MossGridDiagnosticsStore::formattedTimestamp(clock.now()) +
               "\n"
               "Application : 2.3.1 (418)\n"
               "Système : " +
               testOsVersion +
               "\n"
               "Session courante : " +
               store.session() +
               "\n"
               "Conservation : environ 30 jours, 10 fichiers de 2097152 octets.\n";
    }

    // A journal line dated now; the report shows what the line holds.
    std::string line(json event) const {
        event["timestamp"] = MossGridDiagnosticsStore::formattedTimestamp(clock.now());
        return event.dump() + "\n";
    }

    TemporaryFolder temporary;
    TestClock clock;
    FakeBundle bundle{"2.3.1", "418"};
};

TEST_F(MossGridJournalReportTest, EmptyJournalSaysSo) {
    auto store = makeStore();
    std::thread::id completedOn;
    const auto limited = reportOf(*store, 300, &completedOn);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited.value(), heading(*store) + "Événements récents affichés : 0\n\nAucun événement enregistré.");
    // The completion runs on the thread of the main context.
    EXPECT_EQ(completedOn, std::this_thread::get_id());
    const auto whole = reportOf(*store, std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole.value(), heading(*store) + "Événements conservés : 0\n\nAucun événement enregistré.");
}

TEST_F(MossGridJournalReportTest, ListsEventsWithTheirDetailsFromTheOldest) {
    auto store = makeStore();
    store->record({{"kind", "navigation-http"},
                   {"level", "warning"},
                   {"message", "HTTP 404\nseconde ligne"},
                   {"url", "https://app.mossgrid.fr/a?action=open"},
                   {"status", 404},
                   {"online", true},
                   {"stack", "at f (https://app.mossgrid.fr/app.js:1:2)"}});
    store->flush();
    clock.advance(1s);
    store->record({{"message", ""}, {"stack", ""}, {"durationMs", 12.5}, {"online", 0}});
    const std::string first = MossGridDiagnosticsStore::formattedTimestamp(clock.now() - 1s);
    const std::string second = MossGridDiagnosticsStore::formattedTimestamp(clock.now());
    const auto report = reportOf(*store, std::nullopt);
    ASSERT_TRUE(report);
    const std::string details =
        "  session : " + store->session() + "\n  appVersion : 2.3.1 (418)\n  osVersion : " + testOsVersion + "\n";
    EXPECT_EQ(report.value(), heading(*store) + "Événements conservés : 2\n\n" + "[" + first +
                                  "] warning · navigation-http\n" +
                                  "HTTP 404\nseconde ligne\n"
                                  "  url : https://app.mossgrid.fr/a?action=open\n"
                                  "  status : 404\n"
                                  "  online : 1\n" +
                                  details + "at f (https://app.mossgrid.fr/app.js:1:2)\n\n" + "[" + second +
                                  "] error · unknown\n"
                                  "\n"
                                  "  durationMs : 12.5\n"
                                  "  online : 0\n" +
                                  details);
}

TEST_F(MossGridJournalReportTest, ShowsJournalValuesInTheirPlainForm) {
    auto store = makeStore();
    store->flush();
    // Written after the first pruning, which would have removed lines without a timestamp.
    writeFile(journalFile(folder(), 0),
              "not json\n[1,2]\n\n"
              "{\"message\":\"sans en-tête\",\"status\":404.0,\"line\":1e3,\"column\":-1,\"method\":\"GET\","
              "\"revision\":\"r1\",\"page\":\"/p\",\"online\":false,\"extra\":\"caché\"}\n"
              "{\"timestamp\":\"t\",\"level\":\"info\",\"kind\":\"k\",\"url\":\"\\/echapp\\u00e9\"}\n");
    const auto report = reportOf(*store, std::nullopt);
    ASSERT_TRUE(report);
    EXPECT_EQ(report.value(), heading(*store) + "Événements conservés : 2\n\n"
                                                "[?] error · unknown\n"
                                                "sans en-tête\n"
                                                "  page : /p\n"
                                                "  method : GET\n"
                                                "  status : 404\n"
                                                "  line : 1000\n"
                                                "  column : -1\n"
                                                "  revision : r1\n"
                                                "  online : 0\n"
                                                "\n"
                                                "[t] info · k\n"
                                                "  url : /echappé\n");
}

TEST_F(MossGridJournalReportTest, ShowsTheNewestEventsUpToTheLimitOldestFirst) {
    auto store = makeStore();
    for (int index = 0; index < 1000; ++index)
        store->record({{"message", "event " + std::to_string(index)}});
    const auto report = reportOf(*store, 300);
    ASSERT_TRUE(report);
    const auto& text = report.value();
    EXPECT_NE(text.find("Événements récents affichés : 300\n"), std::string::npos);
    EXPECT_EQ(text.find("event 699\n"), std::string::npos);
    const auto oldest = text.find("event 700\n");
    const auto newest = text.find("event 999\n");
    ASSERT_NE(oldest, std::string::npos);
    ASSERT_NE(newest, std::string::npos);
    EXPECT_LT(oldest, newest);
    EXPECT_LT(text.find("event 850\n"), text.find("event 851\n"));

    const auto whole = reportOf(*store, std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_NE(whole.value().find("Événements conservés : 1000\n"), std::string::npos);
    EXPECT_LT(whole.value().find("event 0\n"), whole.value().find("event 999\n"));
}

TEST_F(MossGridJournalReportTest, ReadsOlderFilesFirstAndStopsAtTheLimit) {
    std::filesystem::create_directories(folder());
    writeFile(journalFile(folder(), 2), line({{"message", "A"}}));
    writeFile(journalFile(folder(), 1), line({{"message", "B"}}) + line({{"message", "C"}}));
    writeFile(journalFile(folder(), 0), line({{"message", "D"}}));
    auto store = makeStore();
    const auto whole = reportOf(*store, 50);
    ASSERT_TRUE(whole);
    const auto& text = whole.value();
    EXPECT_NE(text.find("Événements récents affichés : 4\n"), std::string::npos);
    EXPECT_LT(text.find("\nA\n"), text.find("\nB\n"));
    EXPECT_LT(text.find("\nB\n"), text.find("\nC\n"));
    EXPECT_LT(text.find("\nC\n"), text.find("\nD\n"));

    // With a limit, reading stops before an older file that could not be read.
    std::filesystem::remove(journalFile(folder(), 2));
    std::filesystem::create_symlink(temporary.path() / "nowhere", journalFile(folder(), 2));
    const auto limited = reportOf(*store, 3);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited.value().find("\nA\n"), std::string::npos);
    EXPECT_NE(limited.value().find("Événements récents affichés : 3\n"), std::string::npos);
    const auto failing = reportOf(*store, 4);
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().description,
              std::string(leadIn) + "Un fichier de journal n’est pas un fichier local valide.");
}

TEST_F(MossGridJournalReportTest, LimitsBelowOneShowOneEventAndShareItsCache) {
    auto store = makeStore();
    store->record({{"message", "older"}});
    store->record({{"message", "newer"}});
    const auto one = reportOf(*store, 1);
    ASSERT_TRUE(one);
    EXPECT_NE(one.value().find("Événements récents affichés : 1\n"), std::string::npos);
    EXPECT_NE(one.value().find("newer"), std::string::npos);
    EXPECT_EQ(one.value().find("older"), std::string::npos);
    clock.advance(5s);
    for (const int64_t limit : {0, -5}) {
        const auto report = reportOf(*store, limit);
        ASSERT_TRUE(report);
        EXPECT_EQ(report.value(), one.value()) << limit;
    }
}

TEST_F(MossGridJournalReportTest, CachesUntilTheJournalChanges) {
    auto store = makeStore();
    store->record({{"message", "first"}});
    const auto before = reportOf(*store, 300);
    ASSERT_TRUE(before);
    clock.advance(2s);
    const auto again = reportOf(*store, 300);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), before.value()); // same "Rapport : " time

    store->record({{"message", "second"}});
    const auto afterWrite = reportOf(*store, 300);
    ASSERT_TRUE(afterWrite);
    EXPECT_NE(afterWrite.value(), before.value());
    EXPECT_NE(afterWrite.value().find("Rapport : " + MossGridDiagnosticsStore::formattedTimestamp(clock.now())),
              std::string::npos);

    // Two texts at most: a third limit empties the cache.
    ASSERT_TRUE(reportOf(*store, std::nullopt));
    clock.advance(1s);
    EXPECT_EQ(reportOf(*store, 300).value(), afterWrite.value());
    ASSERT_TRUE(reportOf(*store, 7));
    const auto rebuilt = reportOf(*store, 300);
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt.value(), afterWrite.value());

    // A pruning that removes a file empties the cache as well.
    const auto cached = reportOf(*store, 300).value();
    writeFile(journalFile(folder(), 12), line({{"message", "out of range"}}));
    clock.advance(1h);
    EXPECT_NE(reportOf(*store, 300).value(), cached);
    EXPECT_FALSE(std::filesystem::exists(journalFile(folder(), 12)));
}

TEST_F(MossGridJournalReportTest, FailsWithTheLeadInOnceAndTheDetail) {
    auto store = makeStore(1024);
    store->record({{"message", "x"}});
    ASSERT_TRUE(reportOf(*store, 300));

    writeFile(journalFile(folder(), 1), std::string(1025, 'x'));
    auto report = reportOf(*store, std::nullopt);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().domain, "fr.mossgrid.diagnostics");
    EXPECT_EQ(report.error().code, 1);
    EXPECT_EQ(report.error().description, std::string(leadIn) + "Un fichier de journal dépasse la taille autorisée.");

    // A cached report stands while nothing is written; the next pruning meets the link.
    std::filesystem::remove(journalFile(folder(), 1));
    std::filesystem::remove(journalFile(folder(), 0));
    std::filesystem::create_symlink(temporary.path() / "elsewhere", journalFile(folder(), 0));
    ASSERT_TRUE(reportOf(*store, 300));
    clock.advance(1h);
    report = reportOf(*store, 300);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().description,
              std::string(leadIn) + "Un fichier de journal n’est pas un fichier local valide.");

    // A failed write's remembered text already holds the lead-in; it is not repeated.
    store->record({{"message", "y"}});
    report = reportOf(*store, 300);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().description,
              std::string(leadIn) + "Un fichier de journal n’est pas un fichier local valide.");
}

} // namespace
} // namespace mossgrid
