/*
 * Helpers shared by the diagnostics tests. They provide a clock that moves only on request, a
 * bundle with chosen versions, and environment(), which ties these to the store along with a fixed
 * OS text. reportOf() waits on the GLib main context for a report's completion. Small file helpers
 * read, write, split into lines and read modes by path. Tests build a store with environment(),
 * record, flush, and then read the files named by journalFile().
 */
#pragma once

#include "support/MossGridTemporaryFolder.h"

#include "diagnostics/MossGridDiagnosticsStore.h"
#include "support/MossGridBundle.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace mossgrid::testing {

using test::TemporaryFolder;

// A clock that moves only when told.
class TestClock {
public:
    // 2025-03-14T08:05:07.123Z
    static constexpr int64_t start = 1741939507123;

    // The returned function shares the counter through the shared_ptr, so a store holding a copy
    // sees later advance() calls even after the TestClock itself is gone.
    MossGridClock clock() const {
        return [milliseconds = milliseconds_] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds->load()));
        };
    }
    // The counter is atomic because the store reads the time on its queue while the test thread
    // advances it.
    void advance(std::chrono::milliseconds by) { *milliseconds_ += by.count(); }
    // Goes through clock() so the test reads exactly what the store reads.
    std::chrono::system_clock::time_point now() const { return clock()(); }

private:
    // Milliseconds since the Unix epoch, starting at start.
    std::shared_ptr<std::atomic<int64_t>> milliseconds_ = std::make_shared<std::atomic<int64_t>>(start);
};

// The versions are returned exactly as given, so nullopt exercises the store's fallbacks.
// resourceText always returns nothing.
class FakeBundle final : public MossGridBundle {
public:
    FakeBundle(std::optional<std::string> shortVersion, std::optional<std::string> build)
        : shortVersion_(std::move(shortVersion)), build_(std::move(build)) {}
    std::optional<std::string> shortVersion() const override { return shortVersion_; }
    std::optional<std::string> buildVersion() const override { return build_; }
    std::optional<std::string> resourceText(std::string_view, std::string_view) const override { return {}; }

private:
    std::optional<std::string> shortVersion_;
    std::optional<std::string> build_;
};

inline constexpr const char* testOsVersion = "Debian GNU/Linux 12 (bookworm), Linux 6.1.0";
// Every error description the store returns in these tests begins with this sentence.
inline constexpr const char* leadIn = "Le journal de diagnostic ne peut pas être lu ou enregistré. ";

// osVersion is fixed so expected lines do not depend on the host. The bundle is not owned and must
// outlive the store.
inline MossGridDiagnosticsEnvironment environment(const TestClock& clock, const MossGridBundle* bundle) {
    MossGridDiagnosticsEnvironment environment;
    environment.now = clock.clock();
    environment.bundle = bundle;
    environment.osVersion = [] { return std::string(testOsVersion); };
    return environment;
}

// Asks for a report and waits for its completion on the main context. The store's queue has
// run the request once flush() returns, so the completion is already waiting there.
inline MossGridResult<std::string> reportOf(MossGridDiagnosticsStore& store, std::optional<int64_t> maxEvents,
                                            std::thread::id* completedOn = nullptr) {
    std::optional<MossGridResult<std::string>> result;
    store.report(maxEvents, [&](MossGridResult<std::string> answer) {
        result.emplace(std::move(answer));
        if (completedOn) *completedOn = std::this_thread::get_id();
    });
    // After flush() the request has run on the store's queue, so its completion is already waiting
    // on the main context.
    store.flush();
    // A non-blocking iteration returns FALSE when nothing was dispatched, so the loop ends either
    // once the result is set or once the context has nothing left to run.
    while (!result && g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!result) {
        ADD_FAILURE() << "the report's completion did not run";
        // Returns a failed result so the caller's own checks also fail instead of reading an empty
        // value.
        return MossGridError{"test", 0, "no completion", {}};
    }
    return std::move(*result);
}

inline std::string contentsOf(const std::filesystem::path& path) {
    // Reads the whole file as bytes; a missing file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void writeFile(const std::filesystem::path& path, std::string_view contents) {
    // Truncates any existing file, so the file holds exactly contents afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

inline std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(contentsOf(path));
    // getline drops each newline. An empty line gives an empty entry, a last line without a
    // newline is still counted, and a trailing newline adds no extra entry.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat attributes {};
    // lstat reports a link's own mode rather than its target's; the mask keeps the permission,
    // setuid, setgid and sticky bits.
    lstat(path.c_str(), &attributes);
    return attributes.st_mode & 07777;
}

inline std::filesystem::path journalFile(const std::filesystem::path& folder, int64_t number) {
    // journalFile(folder, 2), for example, is folder/diagnostics-2.jsonl, the store's naming.
    return folder / ("diagnostics-" + std::to_string(number) + ".jsonl");
}

} // namespace mossgrid::testing
