#pragma once

#include "diagnostics/MossGridDiagnosticEvent.h"
#include "diagnostics/MossGridJournalFolder.h"
#include "support/MossGridBundle.h"
#include "support/MossGridError.h"
#include "support/MossGridSerialQueue.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

using MossGridClock = std::function<std::chrono::system_clock::time_point()>;
using MossGridReportCompletion = std::function<void(MossGridResult<std::string>)>;

// What the store reads from its surroundings; tests replace it.
struct MossGridDiagnosticsEnvironment {
    MossGridClock now = [] { return std::chrono::system_clock::now(); };
    const MossGridBundle* bundle = nullptr; // none: the application's own bundle
    std::function<std::string()> osVersion; // none: the running system's
};

// The local diagnostics journal: sanitised events as JSON lines in a few rotating files of
// an owner-only folder. All file work, sanitising and report building run on the store's own
// serial queue, so producers never wait for the disk.
class MossGridDiagnosticsStore {
public:
    static constexpr int64_t defaultMaxFileBytes = 2097152;
    static constexpr int64_t defaultMaxFiles = 10;
    static constexpr int64_t defaultRetentionDays = 30;
    static constexpr int64_t smallestMaxFileBytes = 1024;
    static constexpr std::string_view queueLabel = "fr.mossgrid.diagnostics";

    // The process's store, created on first use in the default folder with the default limits.
    static MossGridDiagnosticsStore& shared();

    // No directory means $XDG_STATE_HOME/mossgrid/logs. Limits below their minimum (1024
    // bytes, one file, one day) are raised to it. The folder's first preparation is queued.
    explicit MossGridDiagnosticsStore(std::optional<std::filesystem::path> directory = std::nullopt,
                                      int64_t maxFileBytes = defaultMaxFileBytes, int64_t maxFiles = defaultMaxFiles,
                                      int64_t retentionDays = defaultRetentionDays,
                                      MossGridDiagnosticsEnvironment environment = {});
    // Runs the work still queued.
    ~MossGridDiagnosticsStore();

    MossGridDiagnosticsStore(const MossGridDiagnosticsStore&) = delete;
    MossGridDiagnosticsStore& operator=(const MossGridDiagnosticsStore&) = delete;

    // The journal folder; set at creation and never changed.
    const std::optional<std::filesystem::path>& directoryURL() const { return directory_; }
    int64_t maxFileBytes() const { return maxFileBytes_; }
    int64_t maxFiles() const { return maxFiles_; }
    int64_t retentionDays() const { return retentionDays_; }
    const std::string& session() const { return session_; }
    const std::string& appVersion() const { return appVersion_; }

    // Takes a bounded copy of the event and queues its writing; returns at once. A failed
    // write is only remembered, and shown by the next report.
    void record(const MossGridDiagnosticEvent& event);
    // Waits until the work queued before the call has run; on the store's own queue it
    // returns at once.
    void flush();
    // Builds the report over the newest `maxEvents` events (at least one), or over every
    // event when none is given, and hands it to the completion on the main queue.
    void report(std::optional<int64_t> maxEvents, MossGridReportCompletion completion);

    // The event as it would be written now.
    MossGridDiagnosticEvent sanitized(const MossGridDiagnosticEvent& intake) const;
    static std::string redactSecrets(std::string_view text);
    static std::string cleanURL(std::string_view text);
    static std::string cleanText(std::string_view text);

    // Every journal time: ISO 8601 in UTC with milliseconds, e.g. 2025-03-14T08:05:07.123Z.
    static std::string formattedTimestamp(std::chrono::system_clock::time_point time);

private:
    struct JournalFile {
        int64_t number;
        std::string name;
    };

    void write(const MossGridDiagnosticEvent& intake);
    MossGridResult<std::string> answerReport(std::optional<int64_t> maxEvents);
    MossGridResult<std::string> buildReport(const MossGridJournalFolder& folder, std::optional<int64_t> maxEvents);

    MossGridResult<MossGridJournalFolder> prepare();
    MossGridStatus append(const MossGridJournalFolder& folder, std::string_view bytes);
    static std::string file(int64_t index);
    MossGridResult<int64_t> checkedSize(const MossGridJournalFolder& folder, const std::string& name) const;
    MossGridStatus rotate(const MossGridJournalFolder& folder);
    MossGridResult<std::vector<JournalFile>> existingFiles(const MossGridJournalFolder& folder) const;
    MossGridStatus pruneExpired(const MossGridJournalFolder& folder);
    static MossGridError storageError(std::string_view detail);
    std::string now() const;
    std::string operatingSystemVersion() const;

    const std::optional<std::filesystem::path> directory_;
    const int64_t maxFileBytes_;
    const int64_t maxFiles_;
    const int64_t retentionDays_;
    const MossGridDiagnosticsEnvironment environment_;
    const std::string session_;
    const std::string appVersion_;

    // Touched only on the queue.
    std::optional<std::chrono::system_clock::time_point> lastPrune_; // none: the distant past
    std::optional<std::string> writeFailure_;
    void noteWriteFailure(std::string failure);
    std::map<int64_t, std::string> cachedReports_;

    // Last, so that it is destroyed first and finishes its work while the fields still exist.
    MossGridSerialQueue queue_;
};

} // namespace mossgrid
