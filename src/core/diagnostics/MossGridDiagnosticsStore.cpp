/*
 * Journals diagnostic events as JSON lines in numbered files under the user's state directory, and
 * builds text reports from them. record, report and the constructor only post tasks onto queue_;
 * those tasks run prepare, write and answerReport, which read and change writeFailure_, lastPrune_
 * and cachedReports_. File 0 is the one being appended to; rotation shifts every file N to N+1 and
 * drops the file at maxFiles_ - 1. prepare checks or creates the folder before every write and
 * report, and prunes expired lines at most once an hour. Reports are cached per event limit until
 * an append or prune changes the files.
 */
#include "diagnostics/MossGridDiagnosticsStore.h"

#include "diagnostics/MossGridDiagnosticsText.h"
#include "diagnostics/MossGridEventSanitizer.h"
#include "diagnostics/MossGridJournalLine.h"
#include "diagnostics/MossGridJournalReport.h"
#include "diagnostics/MossGridOperatingSystem.h"
#include "diagnostics/MossGridTextCleaner.h"
#include "support/MossGridGLib.h"
#include "support/MossGridMainQueue.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace mossgrid {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view fileNamePrefix = "diagnostics-";
constexpr std::string_view fileNameSuffix = ".jsonl";
constexpr auto pruneInterval = 3600s;
constexpr int64_t secondsPerDay = 86400;
constexpr int64_t wholeJournal = -1;
constexpr size_t cachedReportLimit = 2;

// Resolves to the XDG state directory, for example ~/.local/state/mossgrid/logs.
std::filesystem::path defaultDirectory() { return std::filesystem::path(g_get_user_state_dir()) / "mossgrid" / "logs"; }

// One random UUID per store, turned to upper case with ASCII rules; MossGridChars owns and frees
// the GLib string.
std::string newSession() {
    MossGridChars uuid(g_uuid_string_random());
    std::string session = uuid.get();
    std::transform(session.begin(), session.end(), session.begin(), [](char c) { return g_ascii_toupper(c); });
    return session;
}

// A text that will be written into the journal must be valid UTF-8.
std::string validText(std::string_view text) {
    return MossGridDiagnosticsText::toUtf8(MossGridDiagnosticsText::fromUtf8(text));
}

std::string versionText(const MossGridBundle& bundle) {
    const auto shortVersion = bundle.shortVersion();
    const auto build = bundle.buildVersion();
    // Missing parts get fixed fallbacks: short version "1.2" without a build gives "1.2 (sans
    // build)".
    return validText((shortVersion ? *shortVersion : "développement") + " (" + (build ? *build : "sans build") + ")");
}

// The number in a journal file name: "diagnostics-" + a signed 64-bit decimal + ".jsonl".
std::optional<int64_t> journalFileNumber(std::string_view name) {
    // The length test guarantees at least one character between prefix and suffix, so
    // digits.front() below is never read on an empty view.
    if (name.size() <= fileNamePrefix.size() + fileNameSuffix.size() || !name.starts_with(fileNamePrefix) ||
        !name.ends_with(fileNameSuffix))
        return std::nullopt;
    std::string_view digits =
        name.substr(fileNamePrefix.size(), name.size() - fileNamePrefix.size() - fileNameSuffix.size());
    // One leading sign is accepted: "diagnostics--3.jsonl" gives -3 and "diagnostics-+7.jsonl"
    // gives 7. A name such as "diagnostics-1a.jsonl", or a number outside the int64 range, gives
    // nothing.
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string text = (negative ? "-" : "") + std::string(digits);
    int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// Milliseconds since 1970 in the journal's form; empty for a time no calendar can name.
std::string formattedMilliseconds(int64_t milliseconds) {
    // Floor division, so times before 1970 stay correct: -1 ms gives seconds -1 and fraction 999,
    // while 1500 ms gives seconds 1 and fraction 500.
    const int64_t seconds = milliseconds >= 0 ? milliseconds / 1000 : -((-(milliseconds + 1)) / 1000) - 1;
    const auto fraction = static_cast<int>(milliseconds - seconds * 1000);
    const auto clockSeconds = static_cast<time_t>(seconds);
    std::tm parts{};
    // gmtime_r fails for seconds no broken-down time can hold, and the result is then empty.
    if (!gmtime_r(&clockSeconds, &parts)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
    return text;
}

// Splits on '\n' and skips empty lines, so "a\n\nb\n" yields {"a", "b"}. The views point into
// contents, which must outlive them.
std::vector<std::string_view> nonEmptyLines(std::string_view contents) {
    std::vector<std::string_view> lines;
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        const auto line = contents.substr(0, end);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        contents.remove_prefix(end + 1);
    }
    return lines;
}

// A line stays while it is a JSON object whose text "timestamp" is not older than the cut-off;
// the fixed-width UTC form orders texts as it orders times.
bool isRetained(std::string_view line, const std::string& cutoff) {
    const auto event = MossGridJournalLine::parse(line);
    if (!event) return false;
    const auto* timestamp = event->text(MossGridDiagnosticKeys::timestamp);
    // A line that does not parse, or whose timestamp is missing or not a text, is dropped at
    // pruning.
    return timestamp && *timestamp >= cutoff;
}

// Every kept line, the last included, ends with '\n', matching what append writes.
std::string joinedLines(const std::vector<std::string_view>& lines) {
    std::string joined;
    for (const auto line : lines)
        joined.append(line).append("\n");
    return joined;
}

} // namespace

// Built on first use with the constructor's default arguments.
MossGridDiagnosticsStore& MossGridDiagnosticsStore::shared() {
    // Lives as long as the process; never destroyed, so no exit-time ordering can reach it.
    static MossGridDiagnosticsStore* const store = new MossGridDiagnosticsStore();
    return *store;
}

// Limits are raised to their floors, so maxFiles 0 becomes 1 and maxFileBytes never goes below
// smallestMaxFileBytes. The first prepare runs on the queue, and a failure there is noted rather
// than thrown.
MossGridDiagnosticsStore::MossGridDiagnosticsStore(std::optional<std::filesystem::path> directory, int64_t maxFileBytes,
                                                   int64_t maxFiles, int64_t retentionDays,
                                                   MossGridDiagnosticsEnvironment environment)
    : directory_(directory ? std::move(directory) : std::optional(defaultDirectory())),
      maxFileBytes_(std::max(maxFileBytes, smallestMaxFileBytes)), maxFiles_(std::max<int64_t>(maxFiles, 1)),
      retentionDays_(std::max<int64_t>(retentionDays, 1)), environment_(std::move(environment)), session_(newSession()),
      appVersion_(versionText(environment_.bundle ? *environment_.bundle : MossGridBundle::main())),
      queue_(std::string(queueLabel)) {
    queue_.async([this] {
        if (auto prepared = prepare(); !prepared) noteWriteFailure(cleanText(prepared.error().description));
    });
}

MossGridDiagnosticsStore::~MossGridDiagnosticsStore() = default;

void MossGridDiagnosticsStore::record(const MossGridDiagnosticEvent& event) {
    // The lambda captures the intake copy by value, so the caller's event may change as soon as
    // record returns. Sanitizing and writing happen later on the queue, in call order.
    queue_.async([this, intake = MossGridEventSanitizer::intakeCopy(event)] { write(intake); });
}

void MossGridDiagnosticsStore::flush() {
    // From a task already running on the queue it returns at once instead of waiting on itself.
    // Elsewhere it blocks until an empty task has run on the queue.
    if (queue_.isCurrent()) return;
    queue_.sync([] {});
}

void MossGridDiagnosticsStore::report(std::optional<int64_t> maxEvents, MossGridReportCompletion completion) {
    // The report is built on the queue, and its completion always runs on the main queue, success
    // or failure.
    queue_.async([this, maxEvents, completion = std::move(completion)] {
        auto result = answerReport(maxEvents);
        dispatchToMainQueue([completion, result = std::move(result)]() mutable { completion(std::move(result)); });
    });
}

MossGridDiagnosticEvent MossGridDiagnosticsStore::sanitized(const MossGridDiagnosticEvent& intake) const {
    return MossGridEventSanitizer::sanitized(
        intake, MossGridSanitizerInputs{now(), session_, appVersion_, operatingSystemVersion(), maxFileBytes_});
}

std::string MossGridDiagnosticsStore::redactSecrets(std::string_view text) {
    const auto& cleaner = MossGridTextCleaner::standard();
    return MossGridDiagnosticsText::toUtf8(cleaner.redactSecrets(MossGridDiagnosticsText::fromUtf8(text)));
}

std::string MossGridDiagnosticsStore::cleanURL(std::string_view text) {
    const auto& cleaner = MossGridTextCleaner::standard();
    return MossGridDiagnosticsText::toUtf8(cleaner.cleanURL(MossGridDiagnosticsText::fromUtf8(text)));
}

std::string MossGridDiagnosticsStore::cleanText(std::string_view text) {
    const auto& cleaner = MossGridTextCleaner::standard();
    return MossGridDiagnosticsText::toUtf8(cleaner.cleanText(MossGridDiagnosticsText::fromUtf8(text)));
}

std::string MossGridDiagnosticsStore::formattedTimestamp(std::chrono::system_clock::time_point time) {
    return formattedMilliseconds(std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

std::string MossGridDiagnosticsStore::now() const { return formattedTimestamp(environment_.now()); }

std::string MossGridDiagnosticsStore::operatingSystemVersion() const {
    return validText(environment_.osVersion ? environment_.osVersion() : mossGridOperatingSystemVersion());
}

MossGridError MossGridDiagnosticsStore::storageError(std::string_view detail) { return mossGridJournalError(detail); }

// The warning is logged only when there was no failure before. A successful write resets
// writeFailure_, so the next failure warns again; while set, it also makes answerReport fail.
void MossGridDiagnosticsStore::noteWriteFailure(std::string failure) {
    // Once per run of failures: a journal that cannot be written would otherwise log each event.
    if (!writeFailure_) g_warning("Journal events are being lost: %s", failure.c_str());
    writeFailure_ = std::move(failure);
}

void MossGridDiagnosticsStore::write(const MossGridDiagnosticEvent& intake) {
    auto folder = prepare();
    if (!folder) {
        noteWriteFailure(cleanText(folder.error().description));
        return;
    }
    std::string line;
    try {
        // Sanitizing happens here, at write time, with the current time and versions. dump throws
        // for text that is not valid UTF-8, and such an event is counted as a write failure.
        line = sanitized(intake).dump();
    } catch (const nlohmann::json::exception& error) {
        noteWriteFailure(cleanText(error.what()));
        return;
    }
    // One event per line.
    line.push_back('\n');
    if (auto appended = append(folder.value(), line); !appended) {
        noteWriteFailure(cleanText(appended.error().description));
        return;
    }
    // Any successful append invalidates every cached report.
    cachedReports_.clear();
    writeFailure_.reset();
}

MossGridResult<std::string> MossGridDiagnosticsStore::answerReport(std::optional<int64_t> maxEvents) {
    auto answer = [&]() -> MossGridResult<std::string> {
        auto folder = prepare();
        if (!folder) return folder.error();
        if (writeFailure_) return storageError(*writeFailure_);
        // No limit maps to key -1. Limits below 1 are clamped, so 0 and -5 both use key 1 and
        // build a one-event report.
        const int64_t key = maxEvents ? std::max<int64_t>(*maxEvents, 1) : wholeJournal;
        if (const auto cached = cachedReports_.find(key); cached != cachedReports_.end()) return cached->second;
        auto built = buildReport(folder.value(), maxEvents ? std::optional(key) : std::nullopt);
        if (!built) return built.error();
        // At most two reports are kept; storing a third key first empties the cache.
        if (cachedReports_.size() >= cachedReportLimit) cachedReports_.clear();
        cachedReports_[key] = built.value();
        return built;
    }();
    // Errors from any step come out as a journal storage error whose description has gone through
    // cleanText.
    if (!answer) return storageError(cleanText(answer.error().description));
    return answer;
}

MossGridResult<std::string> MossGridDiagnosticsStore::buildReport(const MossGridJournalFolder& folder,
                                                                  std::optional<int64_t> maxEvents) {
    const MossGridJournalReportHeading heading{now(),         appVersion_,          operatingSystemVersion(),
                                               session_,      retentionDays_,       maxFiles_,
                                               maxFileBytes_, maxEvents.has_value()};
    auto files = existingFiles(folder);
    if (!files) return files.error();
    std::vector<MossGridJournalLine> newestFirst;
    // The events view the files' contents, which therefore stay until the text is written.
    std::vector<std::string> contents;
    // Both loops stop once maxEvents parsed events are collected. Lines that do not parse never
    // count toward the limit.
    const auto reachedLimit = [&] { return maxEvents && static_cast<int64_t>(newestFirst.size()) >= *maxEvents; };
    // The list runs from the oldest file to file 0; reading starts with the newest.
    for (auto file = files.value().rbegin(); file != files.value().rend() && !reachedLimit(); ++file) {
        // A file that is not regular, or is larger than maxFileBytes_, fails the whole report
        // instead of being read.
        if (auto size = checkedSize(folder, file->name); !size) return size.error();
        auto read = folder.readWhole(file->name);
        if (!read) return read.error();
        contents.push_back(std::move(read).value());
        const auto lines = nonEmptyLines(contents.back());
        // Lines are taken from last to first, so with files taken from 0 upward the events come
        // out newest first.
        for (auto line = lines.rbegin(); line != lines.rend() && !reachedLimit(); ++line) {
            if (auto event = MossGridJournalLine::parse(*line)) newestFirst.push_back(std::move(*event));
        }
    }
    return mossGridJournalReportText(heading, newestFirst);
}

MossGridResult<MossGridJournalFolder> MossGridDiagnosticsStore::prepare() {
    if (!directory_) return storageError(MossGridJournalDetails::folderUnavailable);
    const auto& path = *directory_;
    struct stat attributes {};
    // stat follows symbolic links and lstat does not, so a link to a directory passes stat but
    // fails S_ISDIR and is refused as not local. When stat fails, the folder and its parents are
    // created with mode 0700.
    if (::stat(path.c_str(), &attributes) == 0) {
        if (::lstat(path.c_str(), &attributes) != 0)
            return mossGridFileError(errno, "Impossible de lire les attributs du dossier de journal");
        if (!S_ISDIR(attributes.st_mode)) return storageError(MossGridJournalDetails::folderNotLocal);
    } else if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
        return mossGridFileError(errno, "Impossible de créer le dossier de journal");
    }
    auto folder = MossGridJournalFolder::open(path);
    if (!folder) return folder.error();
    // Owner-only access is reapplied to the folder on every prepare.
    if (auto restricted = folder.value().restrictToOwner(); !restricted) return restricted.error();
    const auto current = environment_.now();
    // Pruning runs on the first prepare and then at most once per hour of the environment's clock.
    // lastPrune_ is set only after a successful prune, so a failed prune is retried on the next
    // call.
    if (!lastPrune_ || current - *lastPrune_ >= pruneInterval) {
        if (auto pruned = pruneExpired(folder.value()); !pruned) return pruned.error();
        lastPrune_ = current;
    }
    return folder;
}

MossGridStatus MossGridDiagnosticsStore::append(const MossGridJournalFolder& folder, std::string_view bytes) {
    // New events always go into file 0.
    const std::string current = file(0);
    bool exists = folder.exists(current);
    if (exists) {
        const auto size = checkedSize(folder, current);
        if (!size) return size.error();
        // Rotation happens before a line would push file 0 past the limit: with maxFileBytes_
        // 1000, a 950-byte file and an 80-byte line give 1030, so the file rotates. Existence is
        // checked again because rotation normally moves file 0 away; with maxFiles_ 1 it deletes
        // file 0.
        if (size.value() + static_cast<int64_t>(bytes.size()) > maxFileBytes_) {
            if (auto rotated = rotate(folder); !rotated) return rotated;
            exists = folder.exists(current);
        }
    }
    auto descriptor = exists ? folder.openForAppending(current) : folder.createForAppending(current);
    if (!descriptor) return descriptor.error();
    return descriptor.value().writeAll(bytes, current);
}

// file(3) is "diagnostics-3.jsonl".
std::string MossGridDiagnosticsStore::file(int64_t index) {
    return std::string(fileNamePrefix) + std::to_string(index) + std::string(fileNameSuffix);
}

MossGridResult<int64_t> MossGridDiagnosticsStore::checkedSize(const MossGridJournalFolder& folder,
                                                              const std::string& name) const {
    // Besides the size checks, each checked file is made owner-only.
    const auto attributes = folder.attributes(name);
    if (!attributes) return attributes.error();
    if (!S_ISREG(attributes.value().st_mode)) return storageError(MossGridJournalDetails::fileNotLocal);
    const int64_t size = attributes.value().st_size;
    if (size > maxFileBytes_) return storageError(MossGridJournalDetails::fileTooLarge);
    if (auto restricted = folder.makeOwnerOnly(name); !restricted) return restricted.error();
    return size;
}

MossGridStatus MossGridDiagnosticsStore::rotate(const MossGridJournalFolder& folder) {
    // Drops the file that would otherwise be moved past the limit.
    if (const auto last = file(maxFiles_ - 1); folder.exists(last)) {
        if (auto removed = folder.remove(last); !removed) return removed;
    }
    // Moving starts at the highest number in use rather than at the limit, which may be huge.
    const auto files = existingFiles(folder);
    if (!files) return files.error();
    int64_t highest = -1;
    for (const auto& journalFile : files.value()) {
        // Only names in the exact form file(N) count, so "diagnostics-007.jsonl" is never shifted.
        if (journalFile.number >= 0 && journalFile.name == file(journalFile.number))
            highest = std::max(highest, journalFile.number);
    }
    // Moving runs downward so no move lands on a file not yet moved. With maxFiles_ 3 and files 0,
    // 1 and 2: file 2 is removed, highest becomes 1, then 1 moves to 2 and 0 moves to 1.
    for (int64_t index = std::min(maxFiles_ - 2, highest); index >= 0; --index) {
        if (const auto name = file(index); folder.exists(name)) {
            if (auto moved = folder.move(name, file(index + 1)); !moved) return moved;
        }
    }
    return {};
}

MossGridResult<std::vector<MossGridDiagnosticsStore::JournalFile>>
MossGridDiagnosticsStore::existingFiles(const MossGridJournalFolder& folder) const {
    auto names = folder.entryNames();
    if (!names) return names.error();
    std::vector<JournalFile> files;
    for (auto& name : names.value()) {
        if (const auto number = journalFileNumber(name)) files.push_back({*number, std::move(name)});
    }
    // Highest number first: the oldest file first and file 0 last.
    std::sort(files.begin(), files.end(), [](const JournalFile& left, const JournalFile& right) {
        // Equal numbers written differently, such as "7" and "+7", are ordered by name so the
        // order is stable.
        return left.number != right.number ? left.number > right.number : left.name < right.name;
    });
    return files;
}

MossGridStatus MossGridDiagnosticsStore::pruneExpired(const MossGridJournalFolder& folder) {
    // Lines older than the retention go; past the calendar's range, every line is recent enough.
    const auto nowMilliseconds =
        std::chrono::floor<std::chrono::milliseconds>(environment_.now().time_since_epoch()).count();
    int64_t retention = 0;
    int64_t cutoffMilliseconds = 0;
    std::string cutoff;
    // Retention in milliseconds: 7 days gives 604,800,000. If either step overflows, no cut-off is
    // formatted, which is the case the comment above covers.
    if (!__builtin_mul_overflow(retentionDays_, secondsPerDay * 1000, &retention) &&
        !__builtin_sub_overflow(nowMilliseconds, retention, &cutoffMilliseconds))
        cutoff = formattedMilliseconds(cutoffMilliseconds);
    auto files = existingFiles(folder);
    if (!files) return files.error();
    for (const auto& journalFile : files.value()) {
        // Files numbered below 0 or at maxFiles_ and above, such as file 5 when maxFiles_ is 3,
        // are deleted whole without being read.
        if (journalFile.number < 0 || journalFile.number >= maxFiles_) {
            if (auto removed = folder.remove(journalFile.name); !removed) return removed;
            cachedReports_.clear();
            continue;
        }
        if (auto size = checkedSize(folder, journalFile.name); !size) return size.error();
        const auto contents = folder.readWhole(journalFile.name);
        if (!contents) return contents.error();
        const auto lines = nonEmptyLines(contents.value());
        std::vector<std::string_view> kept;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
                     [&](std::string_view line) { return isRetained(line, cutoff); });
        // A file left with no lines is deleted; a partly expired one is rewritten with only its
        // kept lines; an untouched one is left as it is. Each change empties the report cache.
        if (kept.empty()) {
            if (auto removed = folder.remove(journalFile.name); !removed) return removed;
            cachedReports_.clear();
        } else if (kept.size() < lines.size()) {
            if (auto replaced = folder.replaceWhole(journalFile.name, joinedLines(kept)); !replaced) return replaced;
            // Owner-only access is reapplied to the rewritten file.
            if (auto restricted = folder.makeOwnerOnly(journalFile.name); !restricted) return restricted;
            cachedReports_.clear();
        }
    }
    return {};
}

} // namespace mossgrid
