/*
 * Runs MossGridDiagnosticsStore against a fresh temporary folder for each test, with a clock that
 * only the test moves and a bundle with chosen versions, so every journal line can be predicted.
 * Each test records events and calls flush() to wait for the store's queue. It then inspects the
 * diagnostics-N.jsonl files directly: their modes, the form of each line, rotation by size and
 * file count, pruning of stray files and expired lines, and refusal of symbolic links at the
 * folder or at a file. Failures surface through report(), which reportOf() turns into a plain
 * result. One test drives MossGridJournalFolder directly so it can swap a link in between its
 * checks and its opens.
 */
#include "MossGridDiagnosticsTestSupport.h"

#include "diagnostics/MossGridJournalFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <regex>
#include <unistd.h>

namespace mossgrid {
namespace {

using namespace mossgrid::testing;
using namespace std::chrono_literals;
using nlohmann::json;

// Each test gets its own temporary folder, clock and bundle, so stores made in different tests
// share no files or time.
class MossGridDiagnosticsStoreTest : public ::testing::Test {
protected:
    // The folder is not created here; the tests that expect 0700 on it rely on the store to create
    // it on the first write.
    std::filesystem::path folder() const { return temporary.path() / "state" / "mossgrid" / "logs"; }

    // The defaults are the store's own constants, so a test passes only the limits it cares about;
    // makeStore(1024, 3), for example, keeps the default retention.
    std::unique_ptr<MossGridDiagnosticsStore>
    makeStore(int64_t maxFileBytes = MossGridDiagnosticsStore::defaultMaxFileBytes,
              int64_t maxFiles = MossGridDiagnosticsStore::defaultMaxFiles,
              int64_t retentionDays = MossGridDiagnosticsStore::defaultRetentionDays) {
        return makeStoreIn(folder(), maxFileBytes, maxFiles, retentionDays);
    }

    // Used for any other location, including a path that names a plain file, to check that the
    // store refuses it.
    std::unique_ptr<MossGridDiagnosticsStore>
    makeStoreIn(const std::filesystem::path& directory,
                int64_t maxFileBytes = MossGridDiagnosticsStore::defaultMaxFileBytes,
                int64_t maxFiles = MossGridDiagnosticsStore::defaultMaxFiles,
                int64_t retentionDays = MossGridDiagnosticsStore::defaultRetentionDays) {
        // The environment carries a pointer to bundle; as a fixture field, bundle outlives every
        // store a test body creates.
        return std::make_unique<MossGridDiagnosticsStore>(directory, maxFileBytes, maxFiles, retentionDays,
                                                          environment(clock, &bundle));
    }

    // A journal line of the store's form, `age` before the clock's time.
    std::string lineAged(std::chrono::milliseconds age, std::string_view message = "m") const {
        // The timestamp comes from the store's own formatter, so pruning reads it as it would read
        // the store's own lines. lineAged(1h) gives a line stamped one hour before clock.now().
        return json{{"kind", "test"},
                    {"message", message},
                    {"timestamp", MossGridDiagnosticsStore::formattedTimestamp(clock.now() - age)}}
                   .dump() +
               "\n";
    }

    // Removed with its contents when the fixture is torn down, after the stores made inside the
    // test are gone.
    TemporaryFolder temporary;
    // Starts at TestClock::start and moves only through advance(), so timestamps and pruning ages
    // are exact.
    TestClock clock;
    // Gives the appVersion "2.3.1 (418)" seen in the expected lines.
    FakeBundle bundle{"2.3.1", "418"};
};

// The store adds appVersion, level, osVersion, session and timestamp to the recorded fields. Level
// comes out as "error" here although the event gave none.
TEST_F(MossGridDiagnosticsStoreTest, FirstRecordCreatesAnOwnerOnlyJournalWithOneSortedLine) {
    auto store = makeStore();
    store->record({{"message", "HTTP 404"}, {"status", 404}, {"kind", "navigation-http"}});
    // flush() waits for the queued write; without it the file checks could run before the line
    // exists.
    store->flush();

    EXPECT_EQ(permissionsOf(folder()), 0700u);
    EXPECT_EQ(permissionsOf(journalFile(folder(), 0)), 0600u);
    const std::string contents = contentsOf(journalFile(folder(), 0));
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents.back(), '\n');
    const auto lines = linesOf(journalFile(folder(), 0));
    ASSERT_EQ(lines.size(), 1u);
    const json line = json::parse(lines[0]);
    // The line is compact JSON with its keys in ascending order.
    EXPECT_EQ(lines[0], line.dump());
    // The timestamp is TestClock::start in milliseconds with a Z suffix, because the clock has not
    // moved. osVersion is testOsVersion from the support header.
    EXPECT_EQ(lines[0], "{\"appVersion\":\"2.3.1 (418)\",\"kind\":\"navigation-http\",\"level\":\"error\","
                        "\"message\":\"HTTP 404\",\"osVersion\":\"Debian GNU/Linux 12 (bookworm), Linux 6.1.0\","
                        "\"session\":\"" +
                            store->session() + "\",\"status\":404,\"timestamp\":\"2025-03-14T08:05:07.123Z\"}");
}

// A folder at 0755 and a journal at 0644 that already exist are narrowed to 0700 and 0600 rather
// than recreated.
TEST_F(MossGridDiagnosticsStoreTest, KeepsOwnerOnlyPermissionsOnWhatAlreadyExists) {
    std::filesystem::create_directories(folder());
    chmod(folder().c_str(), 0755);
    writeFile(journalFile(folder(), 0), lineAged(0ms));
    chmod(journalFile(folder(), 0).c_str(), 0644);
    auto store = makeStore();
    store->record({{"message", "x"}});
    store->flush();
    EXPECT_EQ(permissionsOf(folder()), 0700u);
    EXPECT_EQ(permissionsOf(journalFile(folder(), 0)), 0600u);
    // Two lines: the existing one is recent enough to survive pruning, and the new event is
    // appended after it.
    EXPECT_EQ(linesOf(journalFile(folder(), 0)).size(), 2u);
}

// A missing short version falls back to "développement" and a missing build to "sans build",
// independently of each other. Each store gets a new session.
TEST_F(MossGridDiagnosticsStoreTest, NamesItsSessionAndVersion) {
    struct Case {
        std::optional<std::string> shortVersion;
        std::optional<std::string> build;
        const char* expected;
    };
    const Case cases[] = {
        {"2.3.1", "418", "2.3.1 (418)"},
        {std::nullopt, std::nullopt, "développement (sans build)"},
        {"2.3.1", std::nullopt, "2.3.1 (sans build)"},
        {std::nullopt, "418", "développement (418)"},
    };
    // Uppercase hex with version digit 4 and variant digit 8 to B, the form of a random UUID.
    const std::regex uuid("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::string previousSession;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.expected);
        const FakeBundle versions(testCase.shortVersion, testCase.build);
        MossGridDiagnosticsStore store(folder(), MossGridDiagnosticsStore::defaultMaxFileBytes,
                                       MossGridDiagnosticsStore::defaultMaxFiles,
                                       MossGridDiagnosticsStore::defaultRetentionDays, environment(clock, &versions));
        EXPECT_EQ(store.appVersion(), testCase.expected);
        EXPECT_TRUE(std::regex_match(store.session(), uuid)) << store.session();
        // previousSession starts empty, so the first case passes this check trivially; later cases
        // compare against the store made just before.
        EXPECT_NE(store.session(), previousSession);
        previousSession = store.session();
    }
}

// The minimums are 1024 bytes, 1 file and 1 day. Values below them are raised, and values equal to
// them are kept.
TEST_F(MossGridDiagnosticsStoreTest, RaisesLimitsBelowTheirMinimum) {
    auto store = makeStore(10, 0, -5);
    EXPECT_EQ(store->maxFileBytes(), 1024);
    EXPECT_EQ(store->maxFiles(), 1);
    EXPECT_EQ(store->retentionDays(), 1);
    auto atMinimum = makeStore(1024, 1, 1);
    EXPECT_EQ(atMinimum->maxFileBytes(), 1024);
    EXPECT_EQ(atMinimum->maxFiles(), 1);
    EXPECT_EQ(atMinimum->retentionDays(), 1);
}

// folder() is made a directory symlink to target. The store must neither write through it nor
// treat it as its folder; the error has domain fr.mossgrid.diagnostics and code 1.
TEST_F(MossGridDiagnosticsStoreTest, RefusesAFolderThatIsNotALocalFolder) {
    const auto target = temporary.path() / "elsewhere";
    std::filesystem::create_directories(target);
    std::filesystem::create_directories(folder().parent_path());
    std::filesystem::create_directory_symlink(target, folder());
    auto linked = makeStore();
    linked->record({{"message", "x"}});
    EXPECT_TRUE(std::filesystem::is_empty(target));
    // 300 is the maximum number of events asked for. reportOf also flushes, so the failed record
    // has run by the time the report answers.
    auto report = reportOf(*linked, 300);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().domain, "fr.mossgrid.diagnostics");
    EXPECT_EQ(report.error().code, 1);
    EXPECT_EQ(report.error().description,
              std::string(leadIn) + "Le dossier de journal n’est pas un dossier local valide.");

    const auto plainFile = temporary.path() / "file";
    writeFile(plainFile, "x");
    // The journal path names a regular file, which is refused with the same message as a link.
    auto onFile = makeStoreIn(plainFile);
    onFile->record({{"message", "x"}});
    // No event limit is given; the folder failure is reported all the same.
    report = reportOf(*onFile, std::nullopt);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().description,
              std::string(leadIn) + "Le dossier de journal n’est pas un dossier local valide.");
    // The plain file keeps its single byte, so the store neither truncated it nor appended to it.
    EXPECT_EQ(contentsOf(plainFile), "x");
}

// In the pruning case the link exists before the store is built, so the first pass over the folder
// meets it. In the writing case it is placed after that pass, so the append meets it. In both
// cases target stays empty.
TEST_F(MossGridDiagnosticsStoreTest, NeverWritesThroughALinkAtAJournalFile) {
    const auto target = temporary.path() / "target.txt";
    writeFile(target, "");
    const auto missing = temporary.path() / "missing.txt";
    struct Case {
        const char* name;
        bool linkBeforeCreation; // then the first pruning meets the link, else the write does
    };
    for (const Case testCase : {Case{"pruning", true}, Case{"writing", false}}) {
        SCOPED_TRACE(testCase.name);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        if (testCase.linkBeforeCreation) std::filesystem::create_symlink(target, journalFile(folder(), 0));
        auto store = makeStore();
        // Lets the store's first pass over the folder finish, so the link placed just below is met
        // only by the write.
        store->flush();
        if (!testCase.linkBeforeCreation) std::filesystem::create_symlink(target, journalFile(folder(), 0));
        store->record({{"message", "x"}});
        auto report = reportOf(*store, 300);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().description,
                  std::string(leadIn) + "Un fichier de journal n’est pas un fichier local valide.");
        EXPECT_EQ(contentsOf(target), "");
    }

    // A dangling link is not followed to create its target either.
    std::filesystem::remove_all(folder());
    // The folder is rebuilt by this store, so only the dangling link placed after its first flush
    // is in the way.
    auto store = makeStore();
    store->flush();
    std::filesystem::create_symlink(missing, journalFile(folder(), 0));
    store->record({{"message", "x"}});
    const auto report = reportOf(*store, 300);
    ASSERT_FALSE(report);
    // The message is about creation rather than a bad file, and the missing target is not brought
    // into being.
    EXPECT_EQ(report.error().description, std::string(leadIn) + "Impossible de créer le fichier de journal.");
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A link swapped in after the checks is refused when the file is opened.
TEST_F(MossGridDiagnosticsStoreTest, RefusesALinkSwappedInAfterTheChecks) {
    // The journal file is a real empty file when the folder is opened and checked. Only the swap
    // made afterwards can explain the refusals below.
    std::filesystem::create_directories(folder());
    writeFile(journalFile(folder(), 0), "");
    // Every call below goes through this handle, which was opened before the file was replaced by
    // a link.
    auto opened = MossGridJournalFolder::open(folder());
    ASSERT_TRUE(opened);
    const auto& journal = opened.value();
    // Succeeds while the entry is still a regular file.
    ASSERT_TRUE(journal.attributes("diagnostics-0.jsonl"));

    const auto target = temporary.path() / "target.txt";
    writeFile(target, "before");
    // The target is set to 0644, so a permission change that followed the link would show up when
    // the mode is checked below.
    chmod(target.c_str(), 0644);
    std::filesystem::remove(journalFile(folder(), 0));
    std::filesystem::create_symlink(target, journalFile(folder(), 0));

    // Appending, creating, reading and changing the mode each refuse the link.
    const auto appending = journal.openForAppending("diagnostics-0.jsonl");
    ASSERT_FALSE(appending);
    EXPECT_EQ(appending.error().description,
              std::string(leadIn) + "Un fichier de journal n’est pas un fichier local valide.");
    EXPECT_FALSE(journal.createForAppending("diagnostics-0.jsonl"));
    EXPECT_FALSE(journal.readWhole("diagnostics-0.jsonl"));
    EXPECT_FALSE(journal.makeOwnerOnly("diagnostics-0.jsonl"));
    // The target keeps both its contents and its mode, so no call reached it through the link.
    EXPECT_EQ(contentsOf(target), "before");
    EXPECT_EQ(permissionsOf(target), 0644u);

    // The folder itself, swapped for a link, is refused too.
    const auto moved = temporary.path() / "moved";
    // The real folder moves, and a link to it takes its place, so a fresh open() sees a link at
    // the folder path.
    std::filesystem::rename(folder(), moved);
    std::filesystem::create_directory_symlink(moved, folder());
    const auto reopened = MossGridJournalFolder::open(folder());
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().description,
              std::string(leadIn) + "Le dossier de journal n’est pas un dossier local valide.");
}

// Each event carries a message of over 100 bytes plus the store's own fields, so 40 of them
// overflow three 1024-byte files. Rotation must start a new file before a line would push the
// current one past 1024 bytes.
TEST_F(MossGridDiagnosticsStoreTest, RotatesBeforeAFileWouldPassItsSize) {
    auto store = makeStore(1024, 3);
    for (int index = 0; index < 40; ++index)
        store->record({{"message", "event #" + std::to_string(index) + " " + std::string(100, 'x')}});
    store->flush();

    std::vector<int> seen;
    // Reads files 2, 1, 0 in that order: number 0 holds the newest lines and higher numbers hold
    // older ones.
    for (int64_t number = 2; number >= 0; --number) {
        const auto path = journalFile(folder(), number);
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_LE(std::filesystem::file_size(path), 1024u);
        EXPECT_EQ(permissionsOf(path), 0600u);
        for (const auto& line : linesOf(path)) {
            const auto message = json::parse(line).at("message").get<std::string>();
            // substr(7) skips "event #", and stoi stops at the space that follows the number.
            seen.push_back(std::stoi(message.substr(7)));
        }
    }
    // With maxFiles 3 nothing goes beyond number 2.
    EXPECT_FALSE(std::filesystem::exists(journalFile(folder(), 3)));
    // The journal keeps the newest events, oldest file first, each file in order.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 39);
    for (size_t index = 1; index < seen.size(); ++index)
        EXPECT_EQ(seen[index], seen[index - 1] + 1);
    // The first event kept is not 0, so the oldest lines were dropped, and the check that follows
    // each one with the next shows no gap.
    EXPECT_GT(seen.front(), 0);
}

// With maxFiles at the int64 maximum, rotation still happens at the size limit; 30 events fill at
// least four files, and the newest line is in file 0.
TEST_F(MossGridDiagnosticsStoreTest, RotationDoesNotDependOnHowManyFilesMayExist) {
    auto store = makeStore(1024, std::numeric_limits<int64_t>::max());
    for (int index = 0; index < 30; ++index)
        store->record({{"message", "event #" + std::to_string(index) + " " + std::string(100, 'x')}});
    store->flush();
    EXPECT_TRUE(std::filesystem::exists(journalFile(folder(), 0)));
    EXPECT_TRUE(std::filesystem::exists(journalFile(folder(), 3)));
    EXPECT_TRUE(json::parse(linesOf(journalFile(folder(), 0)).back())
                    .at("message")
                    .get<std::string>()
                    .starts_with("event #29 "));
}

// With one file, rotation empties diagnostics-0 and starts again instead of renaming it. Only that
// file remains, holding fewer than 20 lines and ending with event 19.
TEST_F(MossGridDiagnosticsStoreTest, WithOneFileRotationStartsTheFileAnew) {
    auto store = makeStore(1024, 1);
    for (int index = 0; index < 20; ++index)
        store->record({{"message", "event #" + std::to_string(index) + " " + std::string(100, 'x')}});
    store->flush();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"diagnostics-0.jsonl"});
    const auto lines = linesOf(journalFile(folder(), 0));
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.size(), 20u);
    EXPECT_TRUE(json::parse(lines.back()).at("message").get<std::string>().starts_with("event #19 "));
    EXPECT_LE(std::filesystem::file_size(journalFile(folder(), 0)), 1024u);
}

// With the default 10 files, only the names numbered 0 to 9 stay. "10", "-1" and "+11" parse as
// numbers outside that range and are removed. Names that do not parse, including one too large for
// int64, are left alone, as is any other file.
TEST_F(MossGridDiagnosticsStoreTest, PruningRemovesFilesOutsideTheNumbering) {
    std::filesystem::create_directories(folder());
    for (const char* name :
         {"diagnostics-10.jsonl", "diagnostics--1.jsonl", "diagnostics-+11.jsonl", "diagnostics-9.jsonl",
          "diagnostics-abc.jsonl", "diagnostics-.jsonl", "notes.txt", "diagnostics-99999999999999999999.jsonl"})
        writeFile(folder() / name, lineAged(0ms));
    auto store = makeStore();
    store->flush();
    for (const char* removed : {"diagnostics-10.jsonl", "diagnostics--1.jsonl", "diagnostics-+11.jsonl"})
        EXPECT_FALSE(std::filesystem::exists(folder() / removed)) << removed;
    for (const char* kept : {"diagnostics-9.jsonl", "diagnostics-abc.jsonl", "diagnostics-.jsonl", "notes.txt",
                             "diagnostics-99999999999999999999.jsonl"})
        EXPECT_TRUE(std::filesystem::exists(folder() / kept)) << kept;
}

// With the default 30 days, a line exactly at the cut-off stays and one a millisecond older goes.
// Lines that are not JSON, are not objects, or have no string timestamp are dropped too.
TEST_F(MossGridDiagnosticsStoreTest, PruningRemovesExpiredAndUnreadableLines) {
    std::filesystem::create_directories(folder());
    const auto retention = std::chrono::milliseconds(std::chrono::hours(24 * 30));
    const std::string atCutOff = lineAged(retention, "at the cut-off");
    const std::string justExpired = lineAged(retention + 1ms, "just expired");
    const std::string recent = lineAged(1h, "recent");
    // The file holds an expired line, an empty line, the cut-off line, three lines that are not
    // events, and a recent line without a trailing newline; only atCutOff and recent survive.
    writeFile(journalFile(folder(), 1), justExpired + "\n" + atCutOff + "not json\n[1]\n{\"timestamp\":5}\n" + recent);
    // Every line in this file is expired, so the whole file is removed rather than left empty.
    writeFile(journalFile(folder(), 2), justExpired + justExpired);
    writeFile(journalFile(folder(), 3), recent + "\n" + recent);
    chmod(journalFile(folder(), 3).c_str(), 0600);
    struct stat before {};
    stat(journalFile(folder(), 3).c_str(), &before);

    auto store = makeStore();
    store->flush();

    EXPECT_EQ(contentsOf(journalFile(folder(), 1)), atCutOff + recent);
    EXPECT_EQ(permissionsOf(journalFile(folder(), 1)), 0600u);
    EXPECT_FALSE(std::filesystem::exists(journalFile(folder(), 2)));
    // A file whose lines all stay is not rewritten, empty lines and all.
    struct stat after {};
    stat(journalFile(folder(), 3).c_str(), &after);
    // The same inode means file 3 was kept as it was, not replaced by a rewritten copy.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(contentsOf(journalFile(folder(), 3)), recent + "\n" + recent);
    // Nothing is left behind by the rewrite.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder()))
        ++entries;
    // Only files 1 and 3 remain: file 2 was removed, and no temporary copy from rewriting file 1
    // was left behind.
    EXPECT_EQ(entries, 2u);
}

// The first flush runs the first prune at the start time. File 4 is written after it with a
// 31-day-old line. A write at 59 minutes leaves that file in place, and one at exactly 60 minutes
// prunes it, so the interval is one hour inclusive.
TEST_F(MossGridDiagnosticsStoreTest, PrunesAtMostOnceAnHour) {
    auto store = makeStore();
    store->flush();
    writeFile(journalFile(folder(), 4), lineAged(std::chrono::hours(24 * 31)));
    clock.advance(59min);
    store->record({{"message", "x"}});
    store->flush();
    EXPECT_TRUE(std::filesystem::exists(journalFile(folder(), 4)));
    clock.advance(1min);
    store->record({{"message", "y"}});
    store->flush();
    EXPECT_FALSE(std::filesystem::exists(journalFile(folder(), 4)));
}

// A directory at diagnostics-0's path makes the write fail. After it is removed, report() still
// fails until a write succeeds. The failed event is not kept for later.
TEST_F(MossGridDiagnosticsStoreTest, AFailedWriteFailsReportsUntilAWriteSucceeds) {
    auto store = makeStore();
    std::filesystem::create_directories(journalFile(folder(), 0));
    store->record({{"message", "lost"}});
    auto report = reportOf(*store, 300);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().description,
              std::string(leadIn) + "Un fichier de journal n’est pas un fichier local valide.");

    // The folder is usable again, but the failure stands until a write succeeds.
    std::filesystem::remove(journalFile(folder(), 0));
    report = reportOf(*store, 300);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().description,
              std::string(leadIn) + "Un fichier de journal n’est pas un fichier local valide.");

    store->record({{"message", "kept"}});
    report = reportOf(*store, 300);
    ASSERT_TRUE(report);
    EXPECT_NE(report.value().find("kept"), std::string::npos);
    EXPECT_EQ(report.value().find("lost"), std::string::npos);
}

// environment.now is called on the store's queue. Its first call there calls flush(), which must
// return instead of waiting for the queue it is running on; the outer record still writes its
// single line.
TEST_F(MossGridDiagnosticsStoreTest, FlushOnTheStoresOwnQueueReturnsAtOnce) {
    std::atomic<bool> flushedOnQueue = false;
    MossGridDiagnosticsStore* self = nullptr;
    auto environmentWithFlush = environment(clock, &bundle);
    // The clock is read on the store's queue; flushing from there must not wait on itself.
    environmentWithFlush.now = [&, now = clock.clock()] {
        // self is set only after construction, so calls to the clock made while the store is being
        // built skip the nested flush. flushedOnQueue limits it to one call.
        if (self && !flushedOnQueue) {
            self->flush();
            flushedOnQueue = true;
        }
        return now();
    };
    MossGridDiagnosticsStore store(folder(), MossGridDiagnosticsStore::defaultMaxFileBytes,
                                   MossGridDiagnosticsStore::defaultMaxFiles,
                                   MossGridDiagnosticsStore::defaultRetentionDays, environmentWithFlush);
    self = &store;
    store.record({{"message", "x"}});
    store.flush();
    EXPECT_TRUE(flushedOnQueue);
    EXPECT_EQ(linesOf(journalFile(folder(), 0)).size(), 1u);
}

// A second store with another folder and the smallest limits gets its own session, and neither
// store's line reaches the other's file.
TEST_F(MossGridDiagnosticsStoreTest, TwoStoresOnTwoFoldersAreIndependent) {
    const auto otherFolder = temporary.path() / "other";
    auto first = makeStore();
    auto second = makeStoreIn(otherFolder, 1024, 1, 1);
    first->record({{"message", "first"}});
    second->record({{"message", "second"}});
    first->flush();
    second->flush();
    EXPECT_NE(first->session(), second->session());
    const auto firstLines = linesOf(journalFile(folder(), 0));
    const auto secondLines = linesOf(journalFile(otherFolder, 0));
    ASSERT_EQ(firstLines.size(), 1u);
    ASSERT_EQ(secondLines.size(), 1u);
    EXPECT_EQ(json::parse(firstLines[0]).at("session"), first->session());
    EXPECT_EQ(json::parse(secondLines[0]).at("message"), "second");
    EXPECT_EQ(json::parse(secondLines[0]).at("session"), second->session());
}

} // namespace
} // namespace mossgrid
