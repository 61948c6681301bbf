#include "MossGridE2E.h"

#include "MossGridGtk.h"

#include "diagnostics/MossGridDiagnosticsStore.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace mossgrid::e2e {
namespace {

gboolean wakeUp(gpointer) noexcept { return G_SOURCE_CONTINUE; }

} // namespace

std::vector<nlohmann::json> journal() {
    auto& store = MossGridDiagnosticsStore::shared();
    store.flush();
    std::vector<nlohmann::json> events;
    const auto& folder = store.directoryURL();
    if (!folder || !std::filesystem::exists(*folder)) return events;
    for (int number = 0; number < store.maxFiles(); ++number) {
        std::ifstream in(*folder / ("diagnostics-" + std::to_string(number) + ".jsonl"));
        for (std::string line; std::getline(in, line);)
            events.push_back(nlohmann::json::parse(line));
    }
    return events;
}

std::vector<nlohmann::json> journalSince(std::size_t count, const std::string& kind) {
    auto events = journal();
    std::vector<nlohmann::json> recent;
    for (std::size_t i = count; i < events.size(); ++i) {
        if (kind.empty() || events[i]["kind"] == kind) recent.push_back(events[i]);
    }
    return recent;
}

std::vector<GtkWindow*> toplevels() {
    std::vector<GtkWindow*> windows;
    GListModel* list = gtk_window_get_toplevels();
    for (guint index = 0; index < g_list_model_get_n_items(list); ++index) {
        auto window = MossGridObject<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(list, index)));
        windows.push_back(window.get());
    }
    return windows;
}

bool runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds * G_USEC_PER_SEC);
    // A short periodic source keeps the blocking iteration from sleeping past the deadline.
    const guint ticker = g_timeout_add(20, wakeUp, nullptr);
    bool satisfied = condition();
    while (!satisfied && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        satisfied = condition();
    }
    g_source_remove(ticker);
    return satisfied;
}

bool waitForLoadFinished(MossGridWebKitWebView& webView, const std::function<void()>& action, double timeoutSeconds) {
    enum class Outcome { pending, finished, failed };
    auto outcome = std::make_shared<Outcome>(Outcome::pending);
    using LoadChanged = std::function<void(WebKitWebView*, WebKitLoadEvent)>;
    using LoadFailed = std::function<gboolean(WebKitWebView*, WebKitLoadEvent, char*, GError*)>;
    auto finished = connectSignal(webView.webKitWebView(), "load-changed",
                                  LoadChanged([outcome](WebKitWebView*, WebKitLoadEvent event) {
                                      if (event == WEBKIT_LOAD_FINISHED && *outcome == Outcome::pending)
                                          *outcome = Outcome::finished;
                                  }));
    auto failed =
        connectSignal(webView.webKitWebView(), "load-failed",
                      LoadFailed([outcome](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error) -> gboolean {
                          g_printerr("load of %s failed: %s\n", uri, error ? error->message : "");
                          *outcome = Outcome::failed;
                          return FALSE;
                      }));
    action();
    return runUntil([&] { return *outcome != Outcome::pending; }, timeoutSeconds) && *outcome == Outcome::finished;
}

bool loadAndWait(MossGridWebKitWebView& webView, const std::string& address, double timeoutSeconds) {
    return waitForLoadFinished(
        webView, [&] { webkit_web_view_load_uri(webView.webKitWebView(), address.c_str()); }, timeoutSeconds);
}

MossGridResult<nlohmann::json> evaluate(MossGridWebView& webView, const std::string& script, double timeoutSeconds) {
    auto result = std::make_shared<std::optional<MossGridResult<nlohmann::json>>>();
    webView.evaluateJavaScript(script,
                               [result](MossGridResult<nlohmann::json> value) { result->emplace(std::move(value)); });
    if (!runUntil([&] { return result->has_value(); }, timeoutSeconds))
        return MossGridError{"MossGridE2E", 1, "The script did not answer in time: " + script, {}};
    return std::move(**result);
}

MossGridTestWindow::MossGridTestWindow(GtkWidget* child, GtkWidget* titlebar, int width, int height) {
    window_ = GTK_WINDOW(gtk_window_new());
    g_object_ref(window_);
    gtk_window_set_default_size(window_, width, height);
    gtk_window_set_child(window_, child);
    if (titlebar) gtk_window_set_titlebar(window_, titlebar);
    gtk_window_present(window_);
}

MossGridTestWindow::~MossGridTestWindow() {
    gtk_window_destroy(window_);
    g_object_unref(window_);
}

} // namespace mossgrid::e2e
