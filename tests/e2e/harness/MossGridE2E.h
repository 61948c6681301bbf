#pragma once

#include "MossGridFixtureServer.h"
#include "engine/MossGridWebKitWebView.h"
#include "shell/MossGridApp.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What every end-to-end test uses: the running fixture service, waiting on conditions with a
// deadline, loading pages and evaluating scripts synchronously, and a window to show a view in.
namespace mossgrid::e2e {

inline constexpr double defaultTimeoutSeconds = 20.0;

// Started by the harness's main before the first test; its files come from tests/e2e/fixtures.
MossGridFixtureServer& fixtureServer();

// Runs the main context until the condition holds; false when the deadline passed first.
bool runUntil(const std::function<bool()>& condition, double timeoutSeconds = defaultTimeoutSeconds);

// Loads the address and waits until the load has finished or failed; false on failure or timeout.
bool loadAndWait(MossGridWebKitWebView& webView, const std::string& address,
                 double timeoutSeconds = defaultTimeoutSeconds);

// Waits until the current load (started by the caller's action) has finished.
bool waitForLoadFinished(MossGridWebKitWebView& webView, const std::function<void()>& action,
                         double timeoutSeconds = defaultTimeoutSeconds);

// Evaluates the script in the main frame and waits for its value. A timeout is an error.
MossGridResult<nlohmann::json> evaluate(MossGridWebView& webView, const std::string& script,
                                        double timeoutSeconds = defaultTimeoutSeconds);

// Every event the process's journal holds, oldest first (after a flush of what is on its way).
std::vector<nlohmann::json> journal();
// The events written after the first `count`, of the given kind or of every kind.
std::vector<nlohmann::json> journalSince(std::size_t count, const std::string& kind = {});

// GTK's top-level windows, dialogs included, in GTK's order.
std::vector<GtkWindow*> toplevels();

// Dialogs as a person finds them on screen: the visible message dialog whose main text is the
// given one, the visible file chooser, or null.
GtkMessageDialog* messageDialog(const std::string& text);
GtkFileChooserDialog* fileChooserDialog();
// The labels of a dialog's visible buttons, in the order shown, found from one of its responses.
std::vector<std::string> buttonLabels(GtkDialog* dialog, int response);
// Clicks the dialog's button for the response; a test failure when there is none.
void clickButton(GtkDialog* dialog, int response);
// The first button in the widget's tree (the widget included) that has the label, or null.
GtkWidget* buttonLabelled(GtkWidget* widget, const std::string& label);

// Presses keys on the display into the window that has the focus, as a person at the keyboard:
// one key or several one after the other, in xdotool's names ("ctrl+r", "shift+Return", "a").
bool pressKey(const std::string& key);
bool pressKeys(const std::vector<std::string>& keys);

enum class MossGridProgramOutput { shown, captured };
// Whether a program that fails, cannot start or takes too long fails the test, or is an answer
// the test reads (a command asked until it says yes, one expected to fail).
enum class MossGridProgramFailure { failsTheTest, isAnAnswer };

// Variables set for a program over this process's own environment.
using MossGridProgramEnvironment = std::vector<std::pair<std::string, std::string>>;

// How a program ran: whether it ended within the limit and whether it ended well, its standard
// output and error when captured, and why it did not succeed.
struct MossGridProgramRun {
    bool ended = false;
    bool succeeded = false;
    std::string output;
    std::string errors;
    std::string failure;
    explicit operator bool() const { return succeeded; }
};

// Runs a program (found on the PATH unless its name is a path) as another process would, while
// this main loop goes on answering it; it is ended when it outlives the limit. Unless failure is
// an answer, a run that did not succeed is a test failure that says why.
MossGridProgramRun runProgram(const std::vector<std::string>& words, double limitSeconds = defaultTimeoutSeconds,
                              MossGridProgramOutput output = MossGridProgramOutput::shown,
                              MossGridProgramFailure failure = MossGridProgramFailure::failsTheTest,
                              const MossGridProgramEnvironment& environment = {});
// The clipboard's text, read back as another application would; absent on a timeout.
std::optional<std::string> clipboardText();
std::string fileContents(const std::filesystem::path& path);

// Registers an application instance with the desktop, as running it would.
::testing::AssertionResult registered(MossGridApp& app);
// The browser shows the address, loaded.
bool showsLoaded(const std::shared_ptr<MossGridBrowserController>& browser, const std::string& address);
// Brings the window to the front and gives the keyboard to its page.
bool focusPageIn(GtkWindow* window, MossGridBrowserController& browser);

// The window's size as the display knows it, once it is on screen ({0, 0} before). On X11 that
// is its surface; on Wayland the surface also holds the shadow drawn around the window, and the
// window's geometry given to the compositor is the window widget's own size.
std::pair<int, int> windowSize(GtkWindow* window);

// Runs the application's own main loop with the test's steps inside it, as a person using the
// running application; true when the application ended by itself within the limit.
bool runApplication(MossGridApp& app, std::function<void()> steps, unsigned limitSeconds = 90);

// Quits the way the application does and lets its windows go, the inquiry windows still on
// screen included.
void finish(MossGridApp& app);

// The application as a person starts it from the desktop. Before each test the fixture
// service's requests and the remembered window frames are forgotten.
class MossGridApplicationTest : public ::testing::Test {
public:
    static constexpr const char* homeAddress = "https://mossgrid.test/";
    static constexpr const char* inquiryToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    static constexpr const char* inquiryPath = "/extensions/reprendre-pivotmart.html";

protected:
    void SetUp() override;

    // Registers and activates the application; returns once its main window shows the home page.
    static void launch(MossGridApp& app);
    // Launches the application and follows an inquiry link, whose window is then in front of the
    // main window with the keyboard on its page.
    static void launchWithInquiryInFront(MossGridApp& app);
};

// A top-level window for the duration of a test.
class MossGridTestWindow {
public:
    explicit MossGridTestWindow(GtkWidget* child, GtkWidget* titlebar = nullptr, int width = 1024, int height = 700);
    ~MossGridTestWindow();
    MossGridTestWindow(const MossGridTestWindow&) = delete;
    MossGridTestWindow& operator=(const MossGridTestWindow&) = delete;
    GtkWindow* window() const { return window_; }

private:
    GtkWindow* window_ = nullptr;
};

} // namespace mossgrid::e2e
