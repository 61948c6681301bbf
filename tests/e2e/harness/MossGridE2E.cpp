/*
 * Test helpers that turn the asynchronous GTK, WebKit and GLib work of the application into
 * blocking calls a test can sequence. Most waits go through runUntil, which spins the default main
 * context until a condition holds or a deadline passes. Asynchronous callbacks write into a small
 * state object, often held by a shared_ptr, and runUntil polls that state. Around this sit readers
 * for the diagnostics journal, finders for dialogs and buttons among GTK's toplevels, and a runner
 * for outside programs such as xdotool. Fixture steps then start, drive and end the application
 * through registration, activation, link opening and its own main loop.
 */
#include "MossGridE2E.h"

#include "support/MossGridGtk.h"

#include "diagnostics/MossGridDiagnosticsStore.h"
#include "support/MossGridGLib.h"
#include "support/MossGridWindowFrames.h"

#include <gdk/wayland/gdkwayland.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace mossgrid::e2e {
namespace {

// Does nothing and stays installed, so each firing only makes a blocked main-context iteration
// return.
gboolean wakeUp(gpointer) noexcept { return G_SOURCE_CONTINUE; }

} // namespace

// Flushes the store first so events still on their way are on disk, then reads files diagnostics-0
// to diagnostics-(maxFiles-1) in that order, one JSON value per line; a file that does not exist
// adds nothing.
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

// The count is normally an earlier journal().size(). For example, count 5 with 8 events now
// examines indices 5, 6 and 7, keeping those whose "kind" matches, or all three when kind is
// empty.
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
        // g_list_model_get_item returns a new reference, so it is adopted here and released at the
        // end of the iteration; the vector keeps only the raw pointer.
        auto window = MossGridObject<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(list, index)));
        windows.push_back(window.get());
    }
    return windows;
}

// Only a visible dialog whose "text" property is exactly equal to the argument matches; the first
// such toplevel in GTK's order is returned.
GtkMessageDialog* messageDialog(const std::string& text) {
    for (GtkWindow* window : toplevels()) {
        if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        MossGridChars shown;
        g_object_get(window, "text", &shown, nullptr);
        // The text property can be null, so it is checked before the comparison.
        if (shown && text == shown.get()) return GTK_MESSAGE_DIALOG(window);
    }
    return nullptr;
}

GtkFileChooserDialog* fileChooserDialog() {
    for (GtkWindow* window : toplevels())
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            return GTK_FILE_CHOOSER_DIALOG(window);
    return nullptr;
}

// One response's widget is used only to reach the box that holds the buttons; its parent's
// children are then walked in order, so the labels of every visible sibling button are returned,
// not just that one.
std::vector<std::string> buttonLabels(GtkDialog* dialog, int response) {
    std::vector<std::string> labels;
    GtkWidget* any = gtk_dialog_get_widget_for_response(dialog, response);
    if (!any) return labels;
    for (GtkWidget* child = gtk_widget_get_first_child(gtk_widget_get_parent(any)); child;
         child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_BUTTON(child) && gtk_widget_get_visible(child))
            labels.emplace_back(gtk_button_get_label(GTK_BUTTON(child)));
    return labels;
}

void clickButton(GtkDialog* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    // ASSERT_NE returns from this function on failure, so the signal is never emitted on null.
    ASSERT_NE(button, nullptr);
    // Emitting "clicked" runs the button's handlers directly, without any pointer event reaching
    // the display.
    g_signal_emit_by_name(button, "clicked");
}

// Depth-first and preorder: the widget itself is tested before its children, and the first match
// in child order wins.
GtkWidget* buttonLabelled(GtkWidget* widget, const std::string& label) {
    if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) &&
        label == gtk_button_get_label(GTK_BUTTON(widget)))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = buttonLabelled(child, label)) return found;
    return nullptr;
}

namespace {

// Builds a null-terminated argv, spawns through a launcher that carries the extra environment,
// then waits on the main loop for both pipes to close. A timeout forces the process to exit and
// still returns whatever output arrived.
MossGridProgramRun runToItsEnd(const std::vector<std::string>& words, double limitSeconds, MossGridProgramOutput output,
                               const MossGridProgramEnvironment& environment) {
    MossGridProgramRun result;
    if (words.empty()) {
        result.failure = "no program to run";
        return result;
    }
    std::vector<const char*> argv;
    for (const auto& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    // Pipes are requested only when the output is captured; otherwise the child writes to this
    // process's own streams, and the strings read back stay empty.
    const auto flags = output == MossGridProgramOutput::captured
                           ? GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)
                           : G_SUBPROCESS_FLAGS_NONE;
    auto launcher = MossGridObject<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(flags));
    // TRUE overwrites a variable already inherited from this process.
    for (const auto& [name, value] : environment)
        g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    GError* rawError = nullptr;
    auto process =
        MossGridObject<GSubprocess>::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &rawError));
    MossGridErrorHandle error(rawError);
    if (!process) {
        result.failure = "cannot start " + words.front() + ": " + errorMessage(error.get());
        return result;
    }
    struct Run {
        bool ended = false;
        std::string out;
        std::string errors;
    };
    // The callback receives its own heap copy of the shared_ptr and deletes it, so Run stays alive
    // even if this function has already returned when the callback fires.
    auto run = std::make_shared<Run>();
    g_subprocess_communicate_utf8_async(
        process.get(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* answer, gpointer data) noexcept {
            std::unique_ptr<std::shared_ptr<Run>> run(static_cast<std::shared_ptr<Run>*>(data));
            char* out = nullptr;
            char* errors = nullptr;
            // The finish call gets no GError; when it fails, the out and errors pointers stay null
            // and the fields become empty strings.
            g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), answer, &out, &errors, nullptr);
            MossGridChars outText(out);
            MossGridChars errorText(errors);
            (*run)->out = outText ? outText.get() : "";
            (*run)->errors = errorText ? errorText.get() : "";
            (*run)->ended = true;
        },
        new std::shared_ptr<Run>(run));
    if (!runUntil([&] { return run->ended; }, limitSeconds)) {
        g_subprocess_force_exit(process.get());
        // After a forced exit the pipes close shortly afterwards; this waits up to 10 s so the
        // partial output can be reported.
        runUntil([&] { return run->ended; }, 10);
        result.output = run->out;
        result.errors = run->errors;
        result.failure = words.front() + " did not end within " + std::to_string(limitSeconds) + " s";
        return result;
    }
    result.output = run->out;
    result.errors = run->errors;
    result.ended = true;
    // g_subprocess_get_successful is true only for a normal exit with status 0.
    result.succeeded = g_subprocess_get_successful(process.get());
    if (!result.succeeded) result.failure = words.front() + " failed: " + run->errors;
    return result;
}

} // namespace

MossGridProgramRun runProgram(const std::vector<std::string>& words, double limitSeconds, MossGridProgramOutput output,
                              MossGridProgramFailure failure, const MossGridProgramEnvironment& environment) {
    auto run = runToItsEnd(words, limitSeconds, output, environment);
    // A failed run is both reported and returned, so the caller can still read its output and
    // reason.
    if (!run && failure == MossGridProgramFailure::failsTheTest) ADD_FAILURE() << run.failure;
    return run;
}

// --clearmodifiers keeps modifiers held on the display from combining with the given keys; each
// key is a separate argument, so xdotool presses them in order. Failure fails the test.
bool pressKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> words{"xdotool", "key", "--clearmodifiers"};
    words.insert(words.end(), keys.begin(), keys.end());
    return runProgram(words).succeeded;
}

bool pressKey(const std::string& key) { return pressKeys({key}); }

// Waits the default timeout for the read; a clipboard without text gives a finished read whose
// text stays empty.
std::optional<std::string> clipboardText() {
    struct Read {
        bool done = false;
        std::optional<std::string> text;
    } read;
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(gdk_display_get_default()), nullptr,
        [](GObject* clipboard, GAsyncResult* result, gpointer data) noexcept {
            auto* read = static_cast<Read*>(data);
            MossGridChars text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, nullptr));
            if (text) read->text = text.get();
            read->done = true;
        },
        &read);
    if (!runUntil([&] { return read.done; })) return std::nullopt;
    return read.text;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string fileContents(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

bool runUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    // For example, 20 s adds 20,000,000 µs to the monotonic clock.
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutSeconds * G_USEC_PER_SEC);
    // A short periodic source keeps the blocking iteration from sleeping past the deadline. It
    // runs at the lowest priority: an iteration dispatches only the most urgent sources that are
    // ready, and when checking the condition takes longer than the period (a condition that runs
    // a command, a loaded machine), a ticker of default priority would be ready at every
    // iteration and starve the engine's own sources, whose messages then wait for ever.
    const guint ticker = g_timeout_add_full(G_PRIORITY_LOW, 20, wakeUp, nullptr, nullptr);
    // The condition is checked before any iteration, so a condition that already holds returns at
    // once without dispatching anything.
    bool satisfied = condition();
    while (!satisfied && g_get_monotonic_time() < deadline) {
        // Blocks until some source is dispatched; the ticker guarantees that happens at least
        // every 20 ms.
        g_main_context_iteration(nullptr, TRUE);
        satisfied = condition();
    }
    // A final true from the condition wins even when the deadline passed on that same check.
    g_source_remove(ticker);
    return satisfied;
}

// Both handlers are connected before the action runs, so an event emitted during the action itself
// is not missed.
bool waitForLoadFinished(MossGridWebKitWebView& webView, const std::function<void()>& action, double timeoutSeconds) {
    enum class Outcome { pending, finished, failed };
    auto outcome = std::make_shared<Outcome>(Outcome::pending);
    auto finished =
        connectSignal(webView.webKitWebView(), "load-changed", [outcome](WebKitWebView*, WebKitLoadEvent event) {
            // Only a pending outcome becomes finished, so the finished event that can follow
            // load-failed leaves the outcome failed.
            if (event == WEBKIT_LOAD_FINISHED && *outcome == Outcome::pending) *outcome = Outcome::finished;
        });
    auto failed = connectSignal(webView.webKitWebView(), "load-failed",
                                [outcome](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error) -> gboolean {
                                    g_printerr("load of %s failed: %s\n", uri, error ? error->message : "");
                                    *outcome = Outcome::failed;
                                    // FALSE lets the view's other handlers and its default
                                    // handling run.
                                    return FALSE;
                                });
    action();
    // True only when the outcome is finished; a timeout and a failed load both give false.
    return runUntil([&] { return *outcome != Outcome::pending; }, timeoutSeconds) && *outcome == Outcome::finished;
}

bool loadAndWait(MossGridWebKitWebView& webView, const std::string& address, double timeoutSeconds) {
    return waitForLoadFinished(
        webView, [&] { webkit_web_view_load_uri(webView.webKitWebView(), address.c_str()); }, timeoutSeconds);
}

MossGridResult<nlohmann::json> evaluate(MossGridWebView& webView, const std::string& script, double timeoutSeconds) {
    // Shared with the callback, so a value that arrives after the timeout still has somewhere to
    // go.
    auto result = std::make_shared<std::optional<MossGridResult<nlohmann::json>>>();
    webView.evaluateJavaScript(script,
                               [result](MossGridResult<nlohmann::json> value) { result->emplace(std::move(value)); });
    if (!runUntil([&] { return result->has_value(); }, timeoutSeconds))
        return MossGridError{"MossGridE2E", 1, "The script did not answer in time: " + script, {}};
    return std::move(**result);
}

MossGridTestWindow::MossGridTestWindow(GtkWidget* child, GtkWidget* titlebar, int width, int height) {
    window_ = GTK_WINDOW(gtk_window_new());
    // GTK owns the toplevel; this extra reference keeps window_ valid until the destructor, which
    // destroys the window before dropping that reference.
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

::testing::AssertionResult registered(MossGridApp& app) {
    GError* rawError = nullptr;
    // There is no cancellable; failure is reported as a gtest assertion with GLib's message.
    const bool done = g_application_register(G_APPLICATION(app.application()), nullptr, &rawError);
    MossGridErrorHandle error(rawError);
    if (done) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot register: " << errorMessage(error.get());
}

bool showsLoaded(const std::shared_ptr<MossGridBrowserController>& browser, const std::string& address) {
    if (!browser || !browser->webView()) return false;
    const auto url = browser->webView()->url();
    // The URL is compared as an exact string and the view must also have stopped loading, so a
    // page that is still loading the address does not count.
    return url && url->absoluteString() == address && !browser->webView()->isLoading();
}

bool focusPageIn(GtkWindow* window, MossGridBrowserController& browser) {
    gtk_window_present(window);
    // Focus is moved to the web view only after the window has become active; the second wait
    // confirms that the window's focus widget is the view.
    if (!runUntil([&] { return gtk_window_is_active(window); })) return false;
    gtk_widget_grab_focus(browser.webView()->widget());
    return runUntil([&] { return gtk_window_get_focus(window) == browser.webView()->widget(); });
}

std::pair<int, int> windowSize(GtkWindow* window) {
    // An unmapped window has no meaningful size, which gives {0, 0}.
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return {0, 0};
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))))
        return {gtk_widget_get_width(GTK_WIDGET(window)), gtk_widget_get_height(GTK_WIDGET(window))};
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return {gdk_surface_get_width(surface), gdk_surface_get_height(surface)};
}

void finish(MossGridApp& app) {
    // The application's own termination step runs first, before any window it might still use is
    // destroyed.
    app.applicationWillTerminate();
    for (const auto& inquiry : app.inquiryWindows())
        if (inquiry->isOnScreen()) gtk_window_destroy(inquiry->window());
    if (app.window()) gtk_window_destroy(app.window());
}

void MossGridApplicationTest::SetUp() {
    fixtureServer().clearRequests();
    // Deleting the saved frames file means no window geometry carries over from an earlier test; a
    // missing file is simply ignored.
    std::remove(MossGridWindowFrames::standard().path().c_str());
}

// The fatal assertions here only return from this function, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop the test.
void MossGridApplicationTest::launch(MossGridApp& app) {
    ASSERT_TRUE(registered(app));
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_TRUE(runUntil([&] { return showsLoaded(app.browser(), homeAddress); }));
}

void MossGridApplicationTest::launchWithInquiryInFront(MossGridApp& app) {
    ASSERT_NO_FATAL_FAILURE(launch(app));
    auto link =
        MossGridObject<GFile>::adopt(g_file_new_for_uri((std::string("mossgrid://demande/") + inquiryToken).c_str()));
    GFile* files[] = {link.get()};
    g_application_open(G_APPLICATION(app.application()), files, 1, "");
    // The inquiry window must already exist when g_application_open returns; nothing is waited for
    // before this count.
    ASSERT_EQ(app.inquiryWindows().size(), 1u);
    auto& inquiry = *app.inquiryWindows().front();
    const std::string address = std::string("https://mossgrid.test") + inquiryPath + "#" + inquiryToken;
    ASSERT_TRUE(runUntil([&] { return showsLoaded(inquiry.browser(), address); }));
    ASSERT_TRUE(focusPageIn(inquiry.window(), *inquiry.browser()));
}

bool runApplication(MossGridApp& app, std::function<void()> steps, unsigned limitSeconds) {
    struct Run {
        std::function<void()> steps;
        GApplication* application;
        bool forced = false;
    } run{std::move(steps), G_APPLICATION(app.application())};
    // The steps run once, from inside the application's own main loop after it starts.
    g_idle_add(
        [](gpointer data) noexcept -> gboolean {
            auto* run = static_cast<Run*>(data);
            run->steps();
            // A step that failed fatally left the rest undone, the quitting included: end the
            // run now rather than wait out the limit with a failure already known.
            if (::testing::Test::HasFatalFailure()) g_application_quit(run->application);
            return G_SOURCE_REMOVE;
        },
        &run);
    // When the limit fires first, it quits the application and marks the run as forced; false is
    // then returned.
    const guint limit = g_timeout_add_seconds(
        limitSeconds,
        [](gpointer data) noexcept -> gboolean {
            auto* run = static_cast<Run*>(data);
            run->forced = true;
            g_application_quit(run->application);
            return G_SOURCE_REMOVE;
        },
        &run);
    // A one-word argv holding only a program name, so app.run sees no command-line arguments.
    char name[] = "mossgrid";
    char* argv[] = {name, nullptr};
    app.run(1, argv);
    // A limit that has fired was already removed by returning G_SOURCE_REMOVE, so only an unfired
    // one is removed here.
    if (!run.forced) g_source_remove(limit);
    return !run.forced;
}

} // namespace mossgrid::e2e
