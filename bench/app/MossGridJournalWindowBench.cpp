// The main-thread cost of one refresh of the journal window over a full journal (ten files of
// 2 MiB): with unchanged text, and with 300 new events. The report itself is built on the
// store's queue; what is timed here is applying it to the window, layout included. Prints
// figures; asserts nothing.

#include "diagnostics/MossGridJournalWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using namespace mossgrid;
using Clock = std::chrono::steady_clock;

std::string journalLine(const std::string& timestamp, int index) {
    MossGridDiagnosticEvent line = {
        {"appVersion", "1.1.3 (418)"},
        {"kind", "unhandled-rejection"},
        {"level", "error"},
        {"message", "TypeError: Cannot read properties of undefined (reading 'name') #" + std::to_string(index)},
        {"page", "https://app.mossgrid.fr/dossiers/12345?action=open"},
        {"session", "0F6A2B9C-5D1E-4F3A-9B8C-7D6E5F4A3B2C"},
        {"stack", "    at handleClick (https://app.mossgrid.fr/static/js/main.js:1042:17)"},
        {"timestamp", timestamp},
    };
    return line.dump() + "\n";
}

// Ten files filled to their size; `first` numbers the events so that two journals differ.
void fillJournal(const std::filesystem::path& directory, int first) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const auto timestamp = MossGridDiagnosticsStore::formattedTimestamp(std::chrono::system_clock::now());
    int index = first;
    for (int number = 0; number < MossGridDiagnosticsStore::defaultMaxFiles; ++number) {
        std::ofstream out(directory / ("diagnostics-" + std::to_string(number) + ".jsonl"), std::ios::binary);
        std::size_t size = 0;
        while (true) {
            const auto line = journalLine(timestamp, index++);
            if (size + line.size() > static_cast<std::size_t>(MossGridDiagnosticsStore::defaultMaxFileBytes)) break;
            out << line;
            size += line.size();
        }
    }
}

MossGridResult<std::string> report(const std::filesystem::path& directory, int first) {
    fillJournal(directory, first);
    MossGridDiagnosticsStore store(directory);
    std::optional<MossGridResult<std::string>> answer;
    store.report(MossGridJournalWindowText::shownEvents,
                 [&](MossGridResult<std::string> text) { answer = std::move(text); });
    while (!answer)
        g_main_context_iteration(nullptr, TRUE);
    return *answer;
}

struct Cost {
    // The read's own handler on the main thread.
    double apply = 0;
    // Then everything the main loop does until it is idle again: the text view lays the new
    // text out in chunks between other events, and draws.
    double layout = 0;
};

Cost applyMilliseconds(MossGridJournalWindow& window, const MossGridResult<std::string>& read) {
    const auto start = Clock::now();
    window.applyReadForTesting(read);
    const auto applied = Clock::now();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return {std::chrono::duration<double, std::milli>(applied - start).count(),
            std::chrono::duration<double, std::milli>(Clock::now() - applied).count()};
}

void print(const char* name, std::vector<double> figures) {
    std::sort(figures.begin(), figures.end());
    double sum = 0;
    for (double figure : figures)
        sum += figure;
    std::printf("%-34s median %8.3f ms  mean %8.3f ms  max %8.3f ms  (%zu runs)\n", name, figures[figures.size() / 2],
                sum / static_cast<double>(figures.size()), figures.back(), figures.size());
}

} // namespace

int main() {
    gtk_init();
    const auto folder = std::filesystem::temp_directory_path() / ("mossgrid-journal-bench-" + std::to_string(getpid()));
    const auto first = report(folder / "a", 0);
    const auto second = report(folder / "b", 1000000);
    if (!first || !second) {
        std::fprintf(stderr, "cannot build the reports\n");
        return 1;
    }
    MossGridDiagnosticsStore store(folder / "unused");
    auto window = MossGridJournalWindow::create(nullptr, store);
    window->showJournal();
    while (!gtk_widget_get_mapped(GTK_WIDGET(window->window())))
        g_main_context_iteration(nullptr, TRUE);

    constexpr int runs = 41;
    std::vector<double> unchanged;
    std::vector<double> changed;
    std::vector<double> changedLayout;
    (void)applyMilliseconds(*window, first);
    for (int run = 0; run < runs; ++run)
        unchanged.push_back(applyMilliseconds(*window, first).apply);
    for (int run = 0; run < runs; ++run) {
        const auto cost = applyMilliseconds(*window, run % 2 ? first : second);
        changed.push_back(cost.apply);
        changedLayout.push_back(cost.layout);
    }
    std::printf("Journal window refresh over a full journal (report of %zu bytes)\n", first.value().size());
    print("unchanged text (goal <= 1 ms)", unchanged);
    print("300 new events (goal <= 20 ms)", changed);
    print("  then layout until idle", changedLayout);
    window.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
