// Figures for the journal: sanitising full-size benign and hostile records, writing records,
// and building reports. Run in a release-like build (the test preset is RelWithDebInfo):
//   build/test/bench/diagnostics/mossgrid_diagnostics_bench
#include "diagnostics/MossGridDiagnosticsStore.h"
#include "diagnostics/MossGridEventSanitizer.h"
#include "diagnostics/MossGridTextCleaner.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

// Each benign text field is built to exactly this many bytes; hostile fields are first built to
// four times this and then cut by the intake.
constexpr size_t fieldCharacters = 16384;
// The eight text fields that recordOf and the mixed hostile record fill, the same names as the
// text fields of benignRecord.
const char* const textKeys[] = {"kind", "level", "message", "stack", "url", "page", "method", "revision"};

// Appends the parts in turn until the text reaches at least the target, then truncates it, so a
// part can be cut in the middle: parts {"ab", "c"} with 4 characters gives "abcab", cut to "abca".
// With 0 characters the loop never runs.
std::string repeatedTo(const std::vector<std::string>& parts, size_t characters) {
    std::string text;
    for (size_t index = 0; text.size() < characters; ++index)
        text += parts[index % parts.size()];
    text.resize(characters);
    return text;
}

// Builds 80 frames, two for each index, each ending in a newline, then repeats and cuts them to
// fieldCharacters so the stack is as long as the other fields.
std::string stackTrace() {
    std::vector<std::string> frames;
    for (int index = 0; index < 40; ++index) {
        frames.push_back("    at Object.handleClick" + std::to_string(index) +
                         " (https://app.mossgrid.fr/static/js/main.8f3a9c.chunk.js?v=1.2." + std::to_string(index) +
                         ":" + std::to_string(1000 + index * 17) + ":" + std::to_string(index * 7 % 200) + ")\n");
        frames.push_back("    at async InquiryLoader.load (https://app.mossgrid.fr/static/js/inquiry.js:" +
                         std::to_string(200 + index) + ":12)\n");
    }
    return repeatedTo(frames, fieldCharacters);
}

// A record as the page collector sends it, every text at the intake's full size.
MossGridDiagnosticEvent benignRecord() {
    // The url and page fields put a fixed prefix before the repeated part and shorten that part by
    // the prefix's length: 46 bytes for the url and 24 for the page. Both therefore total exactly
    // fieldCharacters. The number and boolean fields are not sized.
    return {
        {"kind", repeatedTo({"navigation-http ", "webkit-terminated ", "unhandled-rejection "}, fieldCharacters)},
        {"level", repeatedTo({"error ", "warning ", "info "}, fieldCharacters)},
        {"message", repeatedTo({"TypeError: Cannot read properties of undefined (reading 'name'). ",
                                "Échec du chargement de la pièce jointe : délai dépassé après 30 secondes. ",
                                "La requête vers le serveur a échoué (statut 502), nouvel essai prévu. "},
                               fieldCharacters)},
        {"stack", stackTrace()},
        {"url", "https://app.mossgrid.fr/dossiers/12345/pieces?" +
                    repeatedTo({"action=open&", "v=2&", "page=3&", "tri=date-desc&", "filtre=en-cours&"},
                               fieldCharacters - 46)},
        {"page", "https://app.mossgrid.fr/" +
                     repeatedTo({"dossiers/", "12345/", "pieces/", "vue-detaillee/"}, fieldCharacters - 24)},
        {"method", repeatedTo({"GET ", "POST ", "PATCH "}, fieldCharacters)},
        {"revision", repeatedTo({"2025.03.14-1a2b3c ", "build-418 "}, fieldCharacters)},
        {"status", 502},
        {"line", 1042},
        {"column", 17},
        {"durationMs", 30000.5},
        {"online", true},
    };
}

// Every text key gets the same string and no other field is set, so each hostile benchmark tests
// its one unit in all eight fields.
MossGridDiagnosticEvent recordOf(const std::string& field) {
    MossGridDiagnosticEvent record = MossGridDiagnosticEvent::object();
    for (const char* key : textKeys)
        record[key] = field;
    return record;
}

// name becomes the suffix of the registered benchmark, and unit is the text that is repeated to
// fill a field.
struct HostileFamily {
    const char* name;
    std::string unit;
};

// Units that made the patterns as written quadratic, and units aimed at every shortcut of the
// linear search: dense candidates that fail late, long runs, marks before word boundaries.
const std::vector<HostileFamily>& hostileFamilies() {
    // Built once on the first call, then shared by the registration lambda and the mixed hostile
    // record.
    static const std::vector<HostileFamily> families = {
        {"a.", "a."},
        {"a%40", "a%40"},
        {"a%40a.", "a%40a."},
        {"-eyJ", "-eyJ"},
        {"eyJa.b.", "eyJa.b."},
        {"a@", "a@"},
        {"a@a.aa_", "a@a.aa_ "},
        {"x@y.zz", "x@y.zz "},
        {"cookie", "cookie "},
        {"cookie:", "cookie:\n"},
        {"bearer", "bearer "},
        {"pwd:,", "pwd:,"},
        {"xpwd:x", "xpwd:x "},
        {"token=x", "token=x "},
        {"password=\"", "password=\""},
        {"<", "<"},
        {"<div", "x<div"},
        {"{\"", "{\""},
        {"//", "//"},
        {" /", " /"},
        {"../", " ../"},
        {"data:", "data:"},
        {"http://x", "http://x "},
        {"url-rebuilt", "https://u:p@h.fr/x?a=1&v=2#f "},
        {"mark-before-address", "\xC3\xA9"
                                "a@a.aa "},
        {"hyphen-before-token", "\xC2\xAD"
                                "eyJa.b.c "},
        {"folded-secret", "\xC5\xBF"
                          "ecret=x "},
        {"folded-header", "coo\xE2\x84\xAA"
                          "ie:x\n"},
        {"a+mark", "a\xCC\x81"},
        {"long-s", "\xC5\xBF"},
        {"sharp-s", "\xC3\x9F "},
        {"json-like", "[1,"},
        {"json-nested", "["},
        {"json-strings", "{\"a\":\"b\","},
    };
    return families;
}

// Fixed values, so every sanitisation gets the same extra data; the last one is the store's
// per-file byte limit. It is built anew on each call, so sanitize's timed loop includes this
// construction.
MossGridSanitizerInputs inputs() {
    return {"2025-03-14T08:05:07.123Z", "0F6A2B9C-5D1E-4F3A-9B8C-7D6E5F4A3B2C", "1.1.3 (418)",
            "Debian GNU/Linux 12 (bookworm), Linux 6.1.0", MossGridDiagnosticsStore::defaultMaxFileBytes};
}

// Processor time of the calling thread only, so time spent blocked or preempted is not counted.
// For example, 2 s and 500000000 ns gives 2.5.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Processor seconds per record, measured on this thread as the benchmark library measures it.
double sanitize(benchmark::State& state, const MossGridDiagnosticEvent& record, const MossGridTextCleaner& cleaner) {
    // The intake copy is made once, before the clock starts, so only sanitized is timed.
    const auto intake = MossGridEventSanitizer::intakeCopy(record);
    const double start = threadSeconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(MossGridEventSanitizer::sanitized(intake, inputs(), cleaner));
    // The max with 1 keeps a run of zero iterations from dividing by zero. The figure is then the
    // measured time divided by 1.
    const double perRecord = (threadSeconds() - start) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    // Lets the library print records per second next to the time.
    state.SetItemsProcessed(state.iterations());
    return perRecord;
}

// The benign record's figure, which hostile records are compared with: taken from its own
// benchmark when that ran, measured here otherwise.
std::optional<double> benignSecondsPerRecord;

// Measures the baseline here, over 200 records with the standard cleaner, only if the benign
// benchmark has not stored its figure yet. The result is cached, so later hostile benchmarks reuse
// it.
double benignBaseline() {
    if (!benignSecondsPerRecord) {
        const auto intake = MossGridEventSanitizer::intakeCopy(benignRecord());
        constexpr int records = 200;
        const double start = threadSeconds();
        for (int index = 0; index < records; ++index)
            benchmark::DoNotOptimize(
                MossGridEventSanitizer::sanitized(intake, inputs(), MossGridTextCleaner::standard()));
        benignSecondsPerRecord = (threadSeconds() - start) / records;
    }
    return *benignSecondsPerRecord;
}

void BM_SanitizeBenignRecord(benchmark::State& state) {
    // Stores the figure that benignBaseline returns from then on, so a later xBenign ratio uses
    // this run rather than a separate measurement.
    benignSecondsPerRecord = sanitize(state, benignRecord(), MossGridTextCleaner::standard());
}
BENCHMARK(BM_SanitizeBenignRecord)->Unit(benchmark::kMillisecond);

// The patterns as written, on the same record, for comparison.
void BM_SanitizeBenignRecordWithLiteralPatterns(benchmark::State& state) {
    // The cleaner is built once from the literal pattern search. Its result is not stored, so the
    // baseline always comes from the standard cleaner.
    static const MossGridTextCleaner literal(MossGridPatternSearch::literal());
    sanitize(state, benignRecord(), literal);
}
BENCHMARK(BM_SanitizeBenignRecordWithLiteralPatterns)->Unit(benchmark::kMillisecond);

// The unit is repeated until the field reaches 4 × 16384 = 65536 bytes or more. "a." fills it
// exactly with 32768 copies, while a six-byte unit stops at 65538 bytes.
void BM_SanitizeHostileRecord(benchmark::State& state, const std::string& unit) {
    std::string field;
    while (field.size() < fieldCharacters * 4)
        field += unit;
    // Cut at the intake's limit of characters, as the store does.
    const double perRecord =
        sanitize(state, recordOf(MossGridEventSanitizer::intakeCopy({{"message", field}})["message"]),
                 MossGridTextCleaner::standard());
    // How many benign records the processor time of this one would sanitise.
    state.counters["xBenign"] = perRecord / benignBaseline();
}

// Field i takes family i × 3 from the list, so kind gets "a.", level gets "-eyJ" and so on. Every
// field has a different family, and the list is long enough that the step never wraps. The cut to
// the intake's size happens in sanitize.
void BM_SanitizeMixedHostileRecord(benchmark::State& state) {
    MossGridDiagnosticEvent record = MossGridDiagnosticEvent::object();
    size_t family = 0;
    for (const char* key : textKeys) {
        std::string field;
        const auto& unit = hostileFamilies()[family++ * 3 % hostileFamilies().size()].unit;
        while (field.size() < fieldCharacters * 4)
            field += unit;
        record[key] = field;
    }
    // A ratio of 10 means this record took the processor time of ten benign ones: for example, 30
    // ms against 3 ms.
    state.counters["xBenign"] = sanitize(state, record, MossGridTextCleaner::standard()) / benignBaseline();
}
BENCHMARK(BM_SanitizeMixedHostileRecord)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------

class TemporaryFolder {
public:
    TemporaryFolder() {
        // g_dir_make_tmp creates a new directory from the template and returns a string the caller
        // owns, which is freed once it has been copied into path_.
        char* made = g_dir_make_tmp("mossgrid-bench-XXXXXX", nullptr);
        path_ = made;
        g_free(made);
    }
    // Removes the whole tree, including the logs the store wrote. In report the store is declared
    // after the folder, so it is destroyed before its files are removed.
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Blocks by running the default main context until the store's callback has filled the result.
MossGridResult<std::string> waitForReport(MossGridDiagnosticsStore& store, std::optional<int64_t> maxEvents) {
    std::optional<MossGridResult<std::string>> result;
    store.report(maxEvents, [&](MossGridResult<std::string> answer) { result.emplace(std::move(answer)); });
    while (!result)
        g_main_context_iteration(nullptr, TRUE);
    return std::move(*result);
}

// A small record, used both to time writes and to empty the report cache between reports.
MossGridDiagnosticEvent shortRecord() {
    return {{"kind", "navigation-http"},
            {"level", "error"},
            {"message", "HTTP 404"},
            {"url", "https://app.mossgrid.fr/dossiers/12345?action=open"},
            {"status", 404}};
}

void BM_RecordAndFlush(benchmark::State& state) {
    TemporaryFolder folder;
    MossGridDiagnosticsStore store(folder.path() / "logs");
    const auto record = shortRecord();
    // The argument registered below is 1000: each timed iteration records 1000 events and then
    // flushes. Items processed therefore counts records, not flushes.
    const auto batch = state.range(0);
    for (auto _ : state) {
        for (int64_t index = 0; index < batch; ++index)
            store.record(record);
        store.flush();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
// The work runs on the store's queue and the main context: wall-clock time is what counts.
BENCHMARK(BM_RecordAndFlush)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A journal line as the store writes it, of a realistic size.
std::string journalLine(const std::string& timestamp, int index) {
    // The index is appended to the message so that no two lines are identical.
    MossGridDiagnosticEvent line = {
        {"appVersion", "1.1.3 (418)"},
        {"kind", "unhandled-rejection"},
        {"level", "error"},
        {"line", 1042},
        {"message", "TypeError: Cannot read properties of undefined (reading 'name') #" + std::to_string(index)},
        {"osVersion", "Debian GNU/Linux 12 (bookworm), Linux 6.1.0"},
        {"page", "https://app.mossgrid.fr/dossiers/12345?action=open"},
        {"session", "0F6A2B9C-5D1E-4F3A-9B8C-7D6E5F4A3B2C"},
        {"stack", "    at handleClick (https://app.mossgrid.fr/static/js/main.js:1042:17)\n"
                  "    at HTMLButtonElement.onclick (https://app.mossgrid.fr/dossiers/12345:1:1)"},
        {"timestamp", timestamp},
    };
    return line.dump() + "\n";
}

// Fills the journal's ten files to their size with recent lines.
void fillJournal(const std::filesystem::path& directory, int64_t files) {
    // Each file takes lines until the next one would exceed defaultMaxFileBytes, so no file goes
    // over the limit. The index runs on across files, and all lines share one timestamp taken now.
    std::filesystem::create_directories(directory);
    const auto timestamp = MossGridDiagnosticsStore::formattedTimestamp(std::chrono::system_clock::now());
    int index = 0;
    for (int64_t number = 0; number < files; ++number) {
        std::ofstream out(directory / ("diagnostics-" + std::to_string(number) + ".jsonl"), std::ios::binary);
        size_t size = 0;
        while (true) {
            const auto line = journalLine(timestamp, index++);
            if (size + line.size() > static_cast<size_t>(MossGridDiagnosticsStore::defaultMaxFileBytes)) break;
            out << line;
            size += line.size();
        }
    }
}

// The first report, taken before timing starts, also gives the length if the loop never runs. In
// the uncached case, each timed report follows a write and flush that are excluded from the
// figure.
void report(benchmark::State& state, std::optional<int64_t> maxEvents, int64_t files, bool cached) {
    TemporaryFolder folder;
    fillJournal(folder.path() / "logs", files);
    MossGridDiagnosticsStore store(folder.path() / "logs");
    size_t length = waitForReport(store, maxEvents).value().size();
    for (auto _ : state) {
        if (!cached) {
            // A write empties the cache; it is not part of the figure.
            state.PauseTiming();
            store.record(shortRecord());
            store.flush();
            state.ResumeTiming();
        }
        // Only the last report's size is kept for the reportBytes counter. The sizes are the same
        // from run to run only when the reports are cached.
        length = waitForReport(store, maxEvents).value().size();
    }
    state.counters["reportBytes"] = static_cast<double>(length);
}

// A report limited to 300 events, built from a single full file, after a write has emptied the
// cache.
void BM_Report300Events(benchmark::State& state) { report(state, 300, 1, false); }
BENCHMARK(BM_Report300Events)->Unit(benchmark::kMicrosecond)->UseRealTime();

// std::nullopt sets no event limit, so the report covers all ten full files.
void BM_FullReportOfFullJournal(benchmark::State& state) { report(state, std::nullopt, 10, false); }
BENCHMARK(BM_FullReportOfFullJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

// No write happens between reports, so each timed report comes after an earlier one with nothing
// written in between.
void BM_CachedReport(benchmark::State& state) { report(state, 300, 1, true); }
BENCHMARK(BM_CachedReport)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Registers one benchmark for each family during static initialisation, named
// BM_SanitizeHostileRecord/ followed by the family's name, with the unit as an extra argument.
[[maybe_unused]] const bool hostileRegistered = [] {
    for (const auto& family : hostileFamilies()) {
        benchmark::RegisterBenchmark(("BM_SanitizeHostileRecord/" + std::string(family.name)).c_str(),
                                     BM_SanitizeHostileRecord, family.unit)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
} // namespace mossgrid

// Supplies a main that parses the benchmark flags and runs every benchmark registered above,
// including those from the lambda.
BENCHMARK_MAIN();
