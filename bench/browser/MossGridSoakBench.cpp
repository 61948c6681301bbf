// A long session of the real application in the test environment: page loads of the fixture
// service, diagnostics events through the page's channel and credential round trips through the
// login page, with the summed memory of the UI, web and network processes printed after the
// first loads and at the end, and the processor time they took from the start until idle after
// the first page. It prints figures; it asserts only that the session itself works.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"

#include "credentials/MossGridCredentialStore.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mossgrid::e2e {
namespace {

using Json = nlohmann::json;

constexpr int totalLoads = 500;
constexpr int firstMeasureAfterLoads = 50;
constexpr int totalDiagnosticsEvents = 10000;
constexpr int totalCredentialRoundTrips = 200;
// Every fifth load shows the login page, which serves the credential round trips.
constexpr int loginPageEvery = 5;
// How often a credential reply is looked for in the page, and for how long (20 s).
constexpr double replyPollSeconds = 0.02;
constexpr int replyPollLimit = 1000;
// How long the session is left alone after its first page before its processor time is read.
constexpr double idleAfterFirstLoadSeconds = 1.0;

const char* const pages[] = {"https://mossgrid.test/", "https://mossgrid.test/nav/links.html",
                             "https://mossgrid.test/channels/index.html", "https://app.mossgrid.test/nav/sub.html"};

struct ProcessMemory {
    long pss = 0;      // kB: shared pages count by the share of each process that maps them
    long private_ = 0; // kB: pages no other process maps
};

// The memory of one process, nothing when it is gone. The proportional figure moves when other
// programs that map the same libraries start or end (another browser, a test run), the private
// one does not.
ProcessMemory memoryOf(pid_t pid) {
    ProcessMemory memory;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Pss:", 0) == 0) memory.pss = std::stol(line.substr(4));
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            memory.private_ += std::stol(line.substr(line.find(':') + 1));
    }
    return memory;
}

std::string processName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The fields of /proc/<pid>/stat after the command's name, from the state on.
std::vector<std::string> statFields(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) return {};
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

pid_t parentOf(pid_t pid) {
    const auto fields = statFields(pid);
    return fields.size() > 1 ? std::stoi(fields[1]) : 0;
}

// The processor time (user and system) the process has used so far, in milliseconds.
double processorMillisecondsOf(pid_t pid) {
    // utime and stime are the 14th and 15th fields of the line, the 12th and 13th from the state.
    const auto fields = statFields(pid);
    if (fields.size() < 13) return 0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return 1000.0 * ticks / double(sysconf(_SC_CLK_TCK));
}

// The process's descendants (the engine's processes run under sandbox launchers).
std::vector<pid_t> descendantsOf(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        parents[pid] = parentOf(pid);
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == found[i]) found.push_back(pid);
    return found;
}

struct MemoryFigures {
    long ui = 0;
    long web = 0;
    long network = 0;
    long other = 0;
    long privateTotal = 0;
    int webProcesses = 0;
    int otherProcesses = 0;
    long total() const { return ui + web + network + other; }
};

enum class ProcessKind { ui, web, network, other };

ProcessKind kindOf(pid_t pid) {
    if (pid == getpid()) return ProcessKind::ui;
    const std::string name = processName(pid);
    if (name.find("WebKitWebProces") != std::string::npos) return ProcessKind::web;
    if (name.find("WebKitNetworkPr") != std::string::npos) return ProcessKind::network;
    return ProcessKind::other;
}

MemoryFigures measureMemory() {
    MemoryFigures figures;
    for (const pid_t pid : descendantsOf(getpid())) {
        const auto memory = memoryOf(pid);
        const long pss = memory.pss;
        figures.privateTotal += memory.private_;
        switch (kindOf(pid)) {
        case ProcessKind::ui:
            figures.ui += pss;
            break;
        case ProcessKind::web:
            figures.web += pss;
            ++figures.webProcesses;
            break;
        case ProcessKind::network:
            figures.network += pss;
            break;
        case ProcessKind::other:
            figures.other += pss;
            ++figures.otherProcesses;
            break;
        }
    }
    return figures;
}

// The processor time every process of the session has used since it started, in milliseconds.
void printProcessorTime(const char* moment) {
    std::map<ProcessKind, double> used;
    for (const pid_t pid : descendantsOf(getpid()))
        used[kindOf(pid)] += processorMillisecondsOf(pid);
    double total = 0;
    for (const auto& [kind, milliseconds] : used)
        total += milliseconds;
    std::printf("%-22s processor time %7.0f ms (UI with the fixture service %6.0f, web %6.0f, network %6.0f, "
                "other %5.0f)\n",
                moment, total, used[ProcessKind::ui], used[ProcessKind::web], used[ProcessKind::network],
                used[ProcessKind::other]);
    std::fflush(stdout);
}

void print(const char* moment, const MemoryFigures& figures) {
    std::printf("%-22s PSS %7.1f MB (UI %6.1f, web %6.1f in %d, network %6.1f, other %5.1f in %d)   private %7.1f MB\n",
                moment, figures.total() / 1024.0, figures.ui / 1024.0, figures.web / 1024.0, figures.webProcesses,
                figures.network / 1024.0, figures.other / 1024.0, figures.otherProcesses,
                figures.privateTotal / 1024.0);
    std::fflush(stdout);
}

class MossGridSoak : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MossGridCredentialStore::shared().forget().ok()) << "run inside scripts/with-test-environment.sh";
        controller = MossGridBrowserController::create();
        controller->setDesktopOpener([](const MossGridUrl&) {});
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
    }
    void TearDown() override {
        window.reset();
        controller.reset();
        EXPECT_TRUE(MossGridCredentialStore::shared().forget().ok());
    }

    void postDiagnostics(int count) {
        const auto posted =
            evaluate(*controller->webView(), "for (let i = 0; i < " + std::to_string(count) +
                                                 "; i++) window.webkit.messageHandlers.mossGridDiagnostics"
                                                 ".postMessage({kind: 'soak', message: 'événement ' + i});"
                                                 " true");
        ASSERT_TRUE(posted.ok()) << posted.error().description;
    }

    void credentialRoundTrip(int number) {
        const std::string id = "soak-" + std::to_string(number);
        const std::string action = number % 2 ? "list" : "load";
        const auto sent =
            evaluate(*controller->webView(), "window.MossGridDesktopCredentials = {receive(r) {"
                                             " window.soakReplies = (window.soakReplies || []).concat(r.id);"
                                             " }}; window.webkit.messageHandlers.mossgridCredentials"
                                             ".postMessage({id: '" +
                                                 id + "', action: '" + action + "'}); true");
        ASSERT_TRUE(sent.ok()) << sent.error().description;
        // Asked every 20 ms rather than at every turn of the loop: each question leaves its answer
        // in the engine's script heap of this process until a collection, and asking thousands
        // of times per reply measured the bench's questions (40 MB more at the end) rather than
        // the session.
        bool replied = false;
        for (int tries = 0; tries < replyPollLimit && !replied; ++tries) {
            replied =
                evaluate(*controller->webView(), "(window.soakReplies || []).includes('" + id + "')").value() == true;
            if (!replied) runUntil([] { return false; }, replyPollSeconds);
        }
        ASSERT_TRUE(replied) << id;
    }

    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
};

TEST_F(MossGridSoak, PrintsTheMemoryOfALongSession) {
    const int loginLoads = totalLoads / loginPageEvery;
    const int roundTripsPerLoginLoad = (totalCredentialRoundTrips + loginLoads - 1) / loginLoads;
    const int eventsPerLoad = totalDiagnosticsEvents / totalLoads;
    int roundTrips = 0;
    int events = 0;
    MemoryFigures afterFirstLoads;
    // From the processes' start to idle after the first page: the start-up's whole cost in
    // processor time, whatever the wall clock of a shared machine says.
    ASSERT_TRUE(loadAndWait(*controller->webView(), pages[0]));
    runUntil([] { return false; }, idleAfterFirstLoadSeconds);
    printProcessorTime("start-up to idle:");
    const auto started = g_get_monotonic_time();
    ASSERT_TRUE(MossGridCredentialStore::shared().save({"soak@example.fr", "mot de passe"}).ok());
    for (int load = 1; load <= totalLoads; ++load) {
        const bool login = load % loginPageEvery == 0;
        const std::string address =
            login ? "https://mossgrid.test/login.html" : pages[load % (sizeof(pages) / sizeof(*pages))];
        ASSERT_TRUE(loadAndWait(*controller->webView(), address)) << address << " at load " << load;
        postDiagnostics(eventsPerLoad);
        events += eventsPerLoad;
        for (int trip = 0; login && trip < roundTripsPerLoginLoad && roundTrips < totalCredentialRoundTrips; ++trip)
            credentialRoundTrip(++roundTrips);
        // Every fiftieth load, so that a rise that levels off can be told from one that goes on.
        if (load % firstMeasureAfterLoads == 0 && load < totalLoads) {
            const auto figures = measureMemory();
            if (load == firstMeasureAfterLoads) afterFirstLoads = figures;
            print(("after " + std::to_string(load) + " loads:").c_str(), figures);
        }
    }
    const auto end = measureMemory();
    print("after 500 loads:", end);
    const double growth = 100.0 * (end.total() - afterFirstLoads.total()) / afterFirstLoads.total();
    std::printf("loads %d, diagnostics events %d, credential round trips %d, %.1f s\n", totalLoads, events, roundTrips,
                (g_get_monotonic_time() - started) / 1e6);
    const double privateGrowth =
        100.0 * (end.privateTotal - afterFirstLoads.privateTotal) / afterFirstLoads.privateTotal;
    std::printf("growth from 50 loads to the end: PSS %+.1f %%, private %+.1f %% (goal: within 10 %%)\n", growth,
                privateGrowth);
    std::printf("  UI %+.1f MB, web %+.1f MB, network %+.1f MB, other %+.1f MB\n",
                (end.ui - afterFirstLoads.ui) / 1024.0, (end.web - afterFirstLoads.web) / 1024.0,
                (end.network - afterFirstLoads.network) / 1024.0, (end.other - afterFirstLoads.other) / 1024.0);
    EXPECT_EQ(roundTrips, totalCredentialRoundTrips);
}

} // namespace
} // namespace mossgrid::e2e
