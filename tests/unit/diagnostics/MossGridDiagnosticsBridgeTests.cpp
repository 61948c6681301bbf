/*
 * Checks the diagnostics bridge: its message handler's origin filter and burst limit, what
 * configure installs with and without the collector script, and the JSON events built from native
 * load failures. Fixture tests write through a diagnostics store into a folder named after the
 * process and the test, then flush and read every file in sorted name order, one JSON event per
 * line. The handler takes a clock callback that returns the fixture's now, so tests move time by
 * hand instead of sleeping.
 */
#include "browser/MossGridNavigationPolicy.h"
#include "diagnostics/MossGridDiagnosticsBridge.h"
#include "diagnostics/MossGridDiagnosticsStore.h"
#include "engine/MossGridFakeWebView.h"
#include "support/MossGridFixedBundle.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace mossgrid {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The service host, used to build both accepted and rejected origins.
const std::string host = MossGridNavigationPolicy::serviceHost();

// The collector script is the only resource the bridge reads.
testing::MossGridFixedBundle bundleWithCollector(std::optional<std::string> collector) {
    // Without a collector, the bundle holds no resources at all.
    std::map<std::string, std::string> resources;
    if (collector) resources.emplace("mossgrid-diagnostics.js", *collector);
    return testing::MossGridFixedBundle("1.1.3", "7", std::move(resources));
}

// A journal in a fresh folder, read back line by line as the store wrote it.
class DiagnosticsBridgeTest : public ::testing::Test {
protected:
    // The process id and the test name keep the folders of concurrent runs and of different tests
    // apart.
    fs::path folder = fs::temp_directory_path() / ("mossgrid-bridge-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    testing::MossGridFixedBundle bundle = bundleWithCollector(std::nullopt);
    std::unique_ptr<MossGridDiagnosticsStore> store;
    std::chrono::steady_clock::time_point now{};

    DiagnosticsBridgeTest() {
        // Clears anything left behind by an earlier run before the store opens the folder.
        fs::remove_all(folder);
        MossGridDiagnosticsEnvironment environment;
        environment.bundle = &bundle;
        // A fixed system version keeps the journalled events predictable.
        environment.osVersion = [] { return std::string("Test OS"); };
        store = std::make_unique<MossGridDiagnosticsStore>(folder, MossGridDiagnosticsStore::defaultMaxFileBytes, 10,
                                                           30, environment);
    }
    ~DiagnosticsBridgeTest() override {
        // The store is destroyed first so it stops writing before its folder is deleted.
        store.reset();
        fs::remove_all(folder);
    }

    std::vector<Json> journal() {
        // Flushed so that buffered events are on disk before the files are read.
        store->flush();
        std::vector<Json> events;
        // A missing folder means nothing was journalled.
        if (!fs::exists(folder)) return events;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
        // Files are read in sorted name order so the result does not depend on directory iteration
        // order.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);)
                events.push_back(Json::parse(line));
        }
        return events;
    }

    MossGridDiagnosticsMessageHandler handler() {
        // The clock reads the fixture's now through this, so later changes to now reach a handler
        // that was already built.
        return MossGridDiagnosticsMessageHandler(*store, [this] { return now; });
    }

    static MossGridScriptMessage message(Json body, MossGridSecurityOrigin origin = {"https", host, 0},
                                         bool mainFrame = true) {
        // The frame info carries the main-frame flag and the origin but no address, and the web
        // view is left empty.
        return {"mossGridDiagnostics", std::move(body), {mainFrame, std::move(origin), std::nullopt}, {}};
    }
};

// Only https, in lowercase, is accepted; the host must be the service host, in any letter case, or
// a dot-separated subdomain on any port; a host that merely starts or ends with the service name
// is rejected.
TEST_F(DiagnosticsBridgeTest, AcceptsOnlyTheServiceAndItsSubdomainsOverHttps) {
    std::string upper = host;
    for (char& c : upper)
        c = static_cast<char>(g_ascii_toupper(c));
    const struct {
        MossGridSecurityOrigin origin;
        bool accepted;
    } cases[] = {
        {{"https", host, 0}, true},
        {{"https", upper, 0}, true},
        {{"https", "app." + host, 8443}, true},
        {{"http", host, 0}, false},
        {{"HTTPS", host, 0}, false},
        {{"https", "evil" + host, 0}, false},
        {{"https", host + ".example.com", 0}, false},
        {{"https", "other.test", 0}, false},
        {{"", "", 0}, false},
    };
    auto accepting = handler();
    std::vector<std::string> expected;
    for (const auto& row : cases) {
        // Each message carries its own host and comes from a subframe, so the journal shows which
        // origins got through, in order.
        accepting.didReceive(message({{"kind", "page-error"}, {"message", row.origin.host}}, row.origin, false));
        if (row.accepted) expected.push_back(row.origin.host);
    }
    std::vector<std::string> journalled;
    for (const auto& event : journal()) {
        EXPECT_EQ(event["kind"], "page-error");
        journalled.push_back(event["message"].get<std::string>());
    }
    EXPECT_EQ(journalled, expected);
}

// Bodies that are not dictionaries are dropped before counting; of 150 events in one window the
// first 100 are journalled, then a single warning, and the rest are dropped.
TEST_F(DiagnosticsBridgeTest, CutsABurstAtOneHundredEventsAndOneWarningPerWindow) {
    auto limited = handler();
    // Bodies that are not dictionaries are dropped before they count.
    for (const Json& body : {Json("text"), Json(3), Json::array({1}), Json(nullptr)})
        limited.didReceive(message(body));
    for (int i = 0; i < 150; ++i) {
        limited.didReceive(message({{"kind", "page-error"}, {"line", i}}));
    }
    auto events = journal();
    ASSERT_EQ(events.size(), 101u);
    EXPECT_EQ(events[99]["line"], 99);
    EXPECT_EQ(events[100]["kind"], "diagnostics-limit");
    EXPECT_EQ(events[100]["level"], "warning");
    EXPECT_EQ(events[100]["message"], "Rafale d’erreurs : événements supplémentaires omis pendant une seconde.");

    // Still inside the window: nothing more.
    now += std::chrono::milliseconds(999);
    limited.didReceive(message({{"kind", "late"}}));
    // A whole second after the window's start, a new window opens.
    now += std::chrono::milliseconds(1);
    limited.didReceive(message({{"kind", "next"}}));
    events = journal();
    ASSERT_EQ(events.size(), 102u);
    EXPECT_EQ(events.back()["kind"], "next");
}

// configure registers the handler, installs the collector at document start in all frames, and
// journals one session-start event.
TEST_F(DiagnosticsBridgeTest, InstallsTheCollectorInEveryFrameAndStartsTheSession) {
    bundle = bundleWithCollector("/* collector */");
    MossGridWebViewConfiguration configuration;
    MossGridDiagnosticsBridge::configure(configuration, *store, bundle);
    ASSERT_TRUE(configuration.scriptMessageHandler("mossGridDiagnostics"));
    ASSERT_EQ(configuration.userScripts().size(), 1u);
    EXPECT_EQ(configuration.userScripts().front().source, "/* collector */");
    EXPECT_EQ(configuration.userScripts().front().injectionTime, MossGridUserScriptInjectionTime::atDocumentStart);
    EXPECT_EQ(configuration.userScripts().front().frames, MossGridUserScriptFrames::allFrames);
    const auto events = journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], "session-start");
    EXPECT_EQ(events[0]["level"], "info");
    EXPECT_EQ(events[0]["message"], "Collecte des erreurs activée dans le navigateur MossGrid.");
}

// Without the collector, configure installs neither handler nor script and journals a single error
// with an empty page.
TEST_F(DiagnosticsBridgeTest, JournalsAMissingCollectorAndInstallsNothing) {
    MossGridWebViewConfiguration configuration;
    MossGridDiagnosticsBridge::configure(configuration, *store, bundle);
    EXPECT_FALSE(configuration.scriptMessageHandler("mossGridDiagnostics"));
    EXPECT_TRUE(configuration.userScripts().empty());
    const auto events = journal();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], "diagnostics-install");
    EXPECT_EQ(events[0]["level"], "error");
    EXPECT_EQ(events[0]["page"], "");
    EXPECT_EQ(events[0]["message"],
              "MossGridDiagnostics (1) : Le script du journal des erreurs manque dans l’application.");
}

// nativeEvent reports an error as domain, code and description; with no error it reports that the
// web process ended; a missing page becomes an empty string.
TEST(MossGridDiagnosticsBridge, BuildsNativeEvents) {
    const auto page = MossGridUrl::parse("https://" + host + "/dossiers");
    const auto failing = MossGridUrl::parse("https://" + host + "/lent");
    const auto given = MossGridUrl::parse("https://" + host + "/export.pdf");
    // A -999 in this domain is journalled at info level, its url taken from the failing-URL entry.
    MossGridError cancelled{"NSURLErrorDomain", -999, "annulé", {}};
    cancelled.userInfo.emplace(NSURLErrorFailingURLErrorKey, *failing);
    // The same code in another domain, with the failing address given only as text, is an error
    // with no url field.
    MossGridError otherCancel{"WebKitNetworkError", -999, "autre", {}};
    otherCancel.userInfo.emplace(NSURLErrorFailingURLStringErrorKey, failing->absoluteString());
    const MossGridError timeout{"WebKitNetworkError", 300, "Délai dépassé", {}};

    const struct {
        const char* name;
        std::optional<MossGridError> error;
        std::optional<MossGridUrl> url;
        std::optional<MossGridUrl> page;
        Json expected;
    } cases[] = {
        {"process ended",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {{"kind", "k"},
          {"level", "error"},
          {"page", ""},
          {"message", "Le processus WebKit de MossGrid s’est arrêté."}}},
        {"cancelled load",
         cancelled,
         std::nullopt,
         page,
         {{"kind", "k"},
          {"level", "info"},
          {"page", page->absoluteString()},
          {"message", "NSURLErrorDomain (-999) : annulé"},
          {"url", failing->absoluteString()}}},
        {"-999 of another domain, failing address only as text",
         otherCancel,
         std::nullopt,
         page,
         {{"kind", "k"},
          {"level", "error"},
          {"page", page->absoluteString()},
          {"message", "WebKitNetworkError (-999) : autre"}}},
        {"given address wins",
         cancelled,
         given,
         std::nullopt,
         {{"kind", "k"},
          {"level", "info"},
          {"page", ""},
          {"message", "NSURLErrorDomain (-999) : annulé"},
          {"url", given->absoluteString()}}},
        {"other failure",
         timeout,
         std::nullopt,
         page,
         {{"kind", "k"},
          {"level", "error"},
          {"page", page->absoluteString()},
          {"message", "WebKitNetworkError (300) : Délai dépassé"}}},
    };
    // An explicitly given address takes precedence over the one held in the error.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MossGridDiagnosticsBridge::nativeEvent("k", row.error, row.url, row.page), row.expected);
    }
}

} // namespace
} // namespace mossgrid
