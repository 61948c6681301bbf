// A relaunch that installs an update waits for the page: the updates controller of the real
// application asks its main page, on the real engine, and explains the delay in the main window.
// The test stands in for the update framework: it asks to postpone the relaunch, as the
// framework does once an update is ready, and counts the runs of the relaunch it hands over.

#include "MossGridE2E.h"
#include "shell/MossGridApp.h"

#include "support/MossGridBundle.h"
#include "support/MossGridWindowFrames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace mossgrid::e2e {
namespace {

// Runs the real application end to end to check when an update relaunch handed to the updates
// controller may run. In these tests an idle main page lets it run at once. A page at work, or one
// whose leave-page handler objects, holds it: a modal alert explains why, and a header-bar button
// or the check-for-updates action resumes it. Each test launches with CountingUpdater, loads a
// fixture page and calls holdRelaunch, whose callback increments installs; the tests then require
// installs to stay 0 or reach exactly 1. Server handlers added here are removed in TearDown, and
// every launch must first reach home.
const std::string home = "https://mossgrid.test/";
const std::string workPage = "https://mossgrid.test/updates/work.html";
const std::string framesPage = "https://mossgrid.test/updates/frames.html";
// Registered only by the leave-page test; replyPage is the same path on the home origin, so it
// loads in the main browser.
const std::string replyPath = "/updates/reply.html";
const std::string replyPage = "https://mossgrid.test" + replyPath;
// Served to inquiry windows opened from a link; that test expects the inquiry browser to show this
// path with the link's token as the fragment.
const std::string inquiryPath = "/extensions/reprendre-pivotmart.html";
constexpr int silentPort = 9443;

// The framework's side: it only counts what the controller asks of it.
struct CountingUpdater final : MossGridUpdater {
    // Every override except checkForUpdates reports a framework that is idle, does not check
    // automatically and can always check, so the action's enabled state in these tests comes from
    // the controller alone.
    void start() override {}
    bool automaticallyChecksForUpdates() const override { return false; }
    bool sessionInProgress() const override { return false; }
    void checkInBackground() override {}
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdates() override { ++*userChecks; }
    // Shared with the fixture through launchOn, so the count stays readable after the factory
    // builds the updater; a user's search for updates shows up here, never in installs.
    std::shared_ptr<int> userChecks;
};

// The application-level "check-for-updates" action; its enabled state is what the tests treat as
// the menu item's state.
bool actionEnabled(MossGridApp& app) {
    return g_action_group_get_action_enabled(G_ACTION_GROUP(app.application()), "check-for-updates");
}

// Activates the action with no parameter, as a menu choice does. While a relaunch is held it
// resumes the relaunch; once the hold is cleared it reaches checkForUpdates, as the failure test
// shows.
void chooseCheckForUpdates(MossGridApp& app) {
    g_action_group_activate_action(G_ACTION_GROUP(app.application()), "check-for-updates", nullptr);
}

// Depth-first search in child order; the first visible button whose label matches exactly wins. A
// hidden match is skipped, but its children are still searched. A button with no label never
// matches.
GtkButton* findButton(GtkWidget* widget, const std::string& label) {
    if (GTK_IS_BUTTON(widget)) {
        const char* shown = gtk_button_get_label(GTK_BUTTON(widget));
        if (shown && label == shown && gtk_widget_get_visible(widget)) return GTK_BUTTON(widget);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkButton* found = findButton(child, label)) return found;
    return nullptr;
}

// The header bar's "Installer la mise à jour", as it shows in the main window, or null.
GtkButton* resumeButton(MossGridApp& app) {
    // Null once the main window is gone, which the test for closing the window under the alert
    // relies on.
    return app.window() ? findButton(GTK_WIDGET(app.window()), "Installer la mise à jour") : nullptr;
}

// Looked up afresh on every call, so tests wait on it turning null to know the alert has closed.
GtkMessageDialog* postponementAlert() { return messageDialog("Mise à jour prête, relance différée"); }

// Read from the main bundle on every call and evaluated in the main page. The busy-page tests show
// it gives true when the page is idle and a non-empty string of reasons otherwise.
std::string safetyScript() { return MossGridBundle::main().resourceText("mossgrid-update-safety", "js").value_or(""); }

// Only an exact JSON true counts. A failed evaluation, a reason string or a non-boolean value such
// as 1 all give false.
bool evaluatesTrue(MossGridWebView& webView, const std::string& script) {
    const auto result = evaluate(webView, script);
    return result.ok() && result.value() == nlohmann::json(true);
}

// A port that accepts connections and never says a word, until closed.
class SilentService {
public:
    // Adopting takes ownership of the single reference that g_socket_service_new returns.
    SilentService() : service_(MossGridObject<GSocketService>::adopt(g_socket_service_new())) {
        GError* rawError = nullptr;
        // On failure listening_ stays false; tests assert listening() before relying on the port.
        // The error handle takes ownership of the GError.
        listening_ = g_socket_listener_add_inet_port(G_SOCKET_LISTENER(service_.get()), silentPort, nullptr, &rawError);
        MossGridErrorHandle error(rawError);
        // Each connection is retained and kept without a byte written, so the page's request waits
        // for an answer. Returning TRUE tells GIO the connection has been handled.
        incoming_ = connectSignal(service_.get(), "incoming",
                                  [this](GSocketService*, GSocketConnection* connection, GObject*) -> gboolean {
                                      held_.push_back(MossGridObject<GSocketConnection>::retain(connection));
                                      return TRUE;
                                  });
        g_socket_service_start(service_.get());
    }
    // Closing here ends any held upload and frees the port even when a test never calls close.
    ~SilentService() { close(); }

    bool listening() const { return listening_; }
    std::size_t connections() const { return held_.size(); }
    // Closing each held stream ends the page's request from the server side; this is how the fetch
    // row finishes its work. Clearing held_ means a later call, such as the destructor's, closes
    // no stream twice.
    void close() {
        for (const auto& connection : held_)
            g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
        held_.clear();
        g_socket_service_stop(service_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    }

private:
    MossGridObject<GSocketService> service_;
    // Declared after service_ and so released before it; the handler captures this, so it must not
    // fire after the object is gone.
    MossGridSignalConnection incoming_;
    std::vector<MossGridObject<GSocketConnection>> held_;
    bool listening_ = false;
};

class MossGridSafeRelaunchTest : public ::testing::Test {
protected:
    // Clearing recorded requests makes requestsFor see only this test's traffic. The file at the
    // standard window-frames path is removed so nothing an earlier test saved is read at launch.
    void SetUp() override {
        fixtureServer().clearRequests();
        std::remove(MossGridWindowFrames::standard().path().c_str());
        // Sends the first 2 bytes of the body and then holds the connection open, so a request to
        // this path stays in flight until resetHeldConnections.
        fixtureServer().handle("/updates/held", [](const MossGridFixtureRequest&) {
            MossGridFixtureResponse response{200, "text/plain", "enregistré", {}, std::nullopt};
            response.holdAfterBodyBytes = 2;
            return response;
        });
        // The flag is read on each request: the answer is "wait" until a test sets
        // releaseBusyPage, then "go" from the next request on.
        fixtureServer().handle("/updates/release", [this](const MossGridFixtureRequest&) {
            return MossGridFixtureResponse{200, "text/plain", releaseBusyPage ? "go" : "wait", {}, std::nullopt};
        });
    }
    // Held connections are released first so no page request is left hanging. Handlers are
    // removed, inquiry windows still on screen and the main window are destroyed, then TearDown
    // waits for any alert to close so the next test cannot find a stale one.
    void TearDown() override {
        fixtureServer().resetHeldConnections();
        fixtureServer().removeHandler("/updates/held");
        fixtureServer().removeHandler("/updates/release");
        fixtureServer().removeHandler(inquiryPath);
        fixtureServer().removeHandler(replyPath);
        for (const auto& inquiry : app.inquiryWindows())
            if (inquiry->isOnScreen()) gtk_window_destroy(inquiry->window());
        if (app.window()) gtk_window_destroy(app.window());
        runUntil([&] { return !postponementAlert(); });
    }

    // Launches the application with the counting framework and shows the page in its main window.
    void launchOn(const std::string& page) {
        // Installed before registration and activation. The lambda copies the shared pointer, so
        // each updater it builds writes to the same count the fixture reads.
        app.setUpdaterFactory([userChecks = userChecks](MossGridUpdaterDelegate&) {
            auto updater = std::make_unique<CountingUpdater>();
            updater->userChecks = userChecks;
            return updater;
        });
        ASSERT_TRUE(registered(app));
        g_application_activate(G_APPLICATION(app.application()));
        ASSERT_TRUE(app.window() && app.browser() && app.updates());
        // Waits for the home page to finish loading before loading the test page, so the two loads
        // do not overlap.
        ASSERT_TRUE(runUntil([&] {
            const auto url = app.browser()->webView()->url();
            return url && url->absoluteString() == home && !app.browser()->webView()->isLoading();
        }));
        ASSERT_TRUE(loadAndWait(*app.browser()->webView(), page));
    }

    // Dereferences without a check, so it is valid only after launchOn has succeeded.
    MossGridWebView& page() { return *app.browser()->webView(); }

    // What the framework does once an update is ready to relaunch.
    void holdRelaunch() {
        // True means the controller took the relaunch and will run the callback itself. The
        // install is pending straight after the call, even when an idle page then lets it run at
        // once.
        ASSERT_TRUE(app.updates()->mayPostponeRelaunch({"3.0"}, [this] { ++installs; }));
        ASSERT_TRUE(app.updates()->hasPendingInstall());
    }

    // The alert as the user sees it, checked, then closed with its only button. After the
    // advice it names what the page said was in progress, when it said.
    void expectAlertAndContinue(const std::string& inProgress = {}) {
        // With inProgress "une requête en cours", the expected text is the advice, a blank line,
        // then "En cours : une requête en cours." With an empty inProgress it is the advice alone.
        ASSERT_TRUE(runUntil([&] { return postponementAlert() != nullptr; }));
        GtkMessageDialog* alert = postponementAlert();
        MossGridChars text;
        g_object_get(alert, "secondary-text", &text, nullptr);
        const std::string advice = "Terminez les envois et enregistrez vos modifications, puis fermez les dossiers et "
                                   "formulaires. Cliquez ensuite sur Installer la mise à jour, en haut de la fenêtre.";
        EXPECT_EQ(text.get(), inProgress.empty() ? advice : advice + "\n\nEn cours : " + inProgress + ".");
        EXPECT_EQ(buttonLabels(GTK_DIALOG(alert), GTK_RESPONSE_OK), std::vector<std::string>{"Continuer mon travail"});
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert)));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), app.window());
        EXPECT_NE(resumeButton(app), nullptr);
        // While it shows, the menu item waits.
        EXPECT_FALSE(actionEnabled(app));
        EXPECT_EQ(installs, 0);
        clickButton(GTK_DIALOG(alert), GTK_RESPONSE_OK);
        // Dismissing the alert must close it and re-enable the action, while the install stays
        // pending and the resume button stays in the header bar.
        ASSERT_TRUE(runUntil([&] { return !postponementAlert() && actionEnabled(app); }));
        EXPECT_NE(resumeButton(app), nullptr);
        EXPECT_TRUE(app.updates()->hasPendingInstall());
    }

    // Asks the main page only; pages in inquiry windows are not consulted here.
    bool pageIsIdle() { return evaluatesTrue(page(), safetyScript()); }

    // Types a letter into the form's field, as a person at work in the page; the main page's
    // unless another window's is given.
    bool typeIntoField(GtkWindow* window = nullptr, MossGridBrowserController* browser = nullptr) {
        if (!window) window = app.window();
        if (!browser) browser = app.browser().get();
        MossGridWebView& view = *browser->webView();
        if (!focusPageIn(window, *browser)) return false;
        if (!evaluatesTrue(view, "document.getElementById('field').focus(); true")) return false;
        if (!pressKey("x")) return false;
        return runUntil([&] { return evaluatesTrue(view, "document.getElementById('field').value.endsWith('x')"); });
    }

    // A single application object per test; TearDown destroys its windows.
    MossGridApp app{MossGridApp::Identity::anonymous};
    std::shared_ptr<int> userChecks = std::make_shared<int>(0);
    // Reset at the start of each row, because a row's relaunch has already run once by its end.
    int installs = 0;
    // Read by the /updates/release handler registered in SetUp.
    bool releaseBusyPage = false;
};

// An idle page leaves no trace: one install, nothing pending, no check under way, no alert and no
// button.
TEST_F(MossGridSafeRelaunchTest, AnIdlePageLetsTheRelaunchRunAtOnceWithoutAlertOrButton) {
    ASSERT_NO_FATAL_FAILURE(launchOn(workPage));
    ASSERT_TRUE(pageIsIdle());
    ASSERT_NO_FATAL_FAILURE(holdRelaunch());
    ASSERT_TRUE(runUntil([&] { return installs > 0; }));
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(app.updates()->hasPendingInstall());
    EXPECT_FALSE(app.updates()->checking());
    EXPECT_EQ(postponementAlert(), nullptr);
    EXPECT_EQ(resumeButton(app), nullptr);
}

TEST_F(MossGridSafeRelaunchTest, WorkInThePageHoldsTheRelaunchUntilTheUserResumesOnAnIdlePage) {
    ASSERT_NO_FATAL_FAILURE(launchOn(workPage));
    // Created after launch and kept for every row; only the fetch row connects to it, and it is
    // closed in that row's endWork.
    SilentService silent;
    ASSERT_TRUE(silent.listening());
    struct Row {
        const char* name;
        std::function<bool()> startWork;
        std::function<bool()> endWork;
        // Chooses which resume path each row exercises: the header button or the check-for-updates
        // action.
        bool resumeFromButton;
        // What the alert says is in progress.
        std::string inProgress;
    };
    const std::vector<Row> rows = {
        {"request in flight",
         [&] {
             return evaluatesTrue(page(), "startRequest()") &&
                    runUntil([&] { return !fixtureServer().requestsFor("/updates/held").empty(); });
         },
         [&] {
             fixtureServer().resetHeldConnections();
             return runUntil([&] { return evaluatesTrue(page(), "window.requestEnded"); });
         },
         true, "une requête en cours"},
        {"upload by fetch waiting for its answer",
         [&] {
             return evaluatesTrue(page(), "startFetch('https://mossgrid.test:9443/envoi')") &&
                    runUntil([&] { return silent.connections() > 0; });
         },
         [&] {
             silent.close();
             return runUntil([&] { return evaluatesTrue(page(), "window.fetchEnded"); });
         },
         false, "une requête en cours"},
        {"field typed into", [&] { return typeIntoField(); },
         [&] {
             // Enter submits the form, which saves in place.
             return evaluatesTrue(page(), "document.getElementById('field').focus(); true") && pressKey("Return") &&
                    runUntil([&] { return evaluatesTrue(page(), "window.submitted === 1"); });
         },
         false, "des modifications non enregistrées dans « Référence du dossier »"},
        {"dialog open", [&] { return evaluatesTrue(page(), "openDialog()"); },
         [&] { return evaluatesTrue(page(), "closeDialog()"); }, true, "une fenêtre ouverte dans la page"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        installs = 0;
        ASSERT_TRUE(row.startWork());
        // Each row must leave the page busy before the hold, or the relaunch would run at once and
        // expectAlertAndContinue would time out.
        ASSERT_FALSE(pageIsIdle());
        ASSERT_NO_FATAL_FAILURE(holdRelaunch());
        ASSERT_NO_FATAL_FAILURE(expectAlertAndContinue(row.inProgress));

        // Resuming while the page is still at work explains again, with the same button.
        chooseCheckForUpdates(app);
        ASSERT_NO_FATAL_FAILURE(expectAlertAndContinue(row.inProgress));

        ASSERT_TRUE(row.endWork());
        // Ending the work must leave the page idle before resuming, so that resuming lets the
        // relaunch go.
        ASSERT_TRUE(pageIsIdle());
        if (row.resumeFromButton) {
            GtkButton* button = resumeButton(app);
            ASSERT_NE(button, nullptr);
            g_signal_emit_by_name(button, "clicked");
        } else {
            chooseCheckForUpdates(app);
        }
        ASSERT_TRUE(runUntil([&] { return installs > 0; }));
        EXPECT_EQ(installs, 1);
        EXPECT_EQ(resumeButton(app), nullptr);
        EXPECT_EQ(postponementAlert(), nullptr);
        EXPECT_TRUE(actionEnabled(app));
    }
    // With a relaunch held, the item installed; it never searched for updates.
    EXPECT_EQ(*userChecks, 0);
}

TEST_F(MossGridSafeRelaunchTest, ClosingTheFormTakesItsChangesWithIt) {
    ASSERT_NO_FATAL_FAILURE(launchOn(workPage));
    ASSERT_TRUE(typeIntoField());
    ASSERT_FALSE(pageIsIdle());
    ASSERT_TRUE(evaluatesTrue(page(), "closeForm()"));
    EXPECT_TRUE(pageIsIdle());
}

// The page's busy wait asks /updates/release and stays busy while the answer is "wait", as the
// test's own comments describe.
TEST_F(MossGridSafeRelaunchTest, APageThatCannotAnswerWithinFiveSecondsIsCutAndItsLateAnswerIgnored) {
    ASSERT_NO_FATAL_FAILURE(launchOn(workPage));
    ASSERT_TRUE(evaluatesTrue(page(), "stayBusy()"));
    // The page's thread is taken once it asks the service whether it may stop.
    ASSERT_TRUE(runUntil([&] { return !fixtureServer().requestsFor("/updates/release").empty(); }));
    ASSERT_NO_FATAL_FAILURE(holdRelaunch());
    ASSERT_TRUE(runUntil([&] { return postponementAlert() != nullptr; }));
    // The controller has stopped waiting for the page and shows the alert instead.
    EXPECT_FALSE(app.updates()->checking());
    EXPECT_NE(resumeButton(app), nullptr);

    // The page is free again and now idle: its answer, true, comes after the limit.
    releaseBusyPage = true;
    ASSERT_TRUE(runUntil([&] { return evaluatesTrue(page(), "window.busyDone"); }));
    ASSERT_TRUE(pageIsIdle());
    // The late idle answer must not run the relaunch or close the alert; only an explicit resume
    // does.
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(app.updates()->hasPendingInstall());
    EXPECT_TRUE(app.updates()->postponementAlertVisible());
    EXPECT_NE(postponementAlert(), nullptr);
}

TEST_F(MossGridSafeRelaunchTest, ARewrittenAddressChangesNothingAboutTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(launchOn(workPage));
    // The dialog opens before the address is rewritten, so the busy reason comes from page state,
    // not from the URL.
    ASSERT_TRUE(evaluatesTrue(page(), "openDialog() && (history.pushState({}, '', '/ailleurs/accueil'), true)"));
    ASSERT_TRUE(runUntil([&] {
        const auto url = page().url();
        return url && url->absoluteString() == "https://mossgrid.test/ailleurs/accueil";
    }));
    ASSERT_NO_FATAL_FAILURE(holdRelaunch());
    ASSERT_NO_FATAL_FAILURE(expectAlertAndContinue("une fenêtre ouverte dans la page"));
    // The address changes again before the dialog closes; resuming still installs, because only
    // the page's own answer counts.
    ASSERT_TRUE(evaluatesTrue(page(), "history.replaceState({}, '', '/updates/autre'); closeDialog()"));
    chooseCheckForUpdates(app);
    ASSERT_TRUE(runUntil([&] { return installs > 0; }));
    EXPECT_EQ(resumeButton(app), nullptr);
}

TEST_F(MossGridSafeRelaunchTest, APageOverridingWhatTheCheckUsesStillLooksBusy) {
    ASSERT_NO_FATAL_FAILURE(launchOn(workPage));
    SilentService silent;
    ASSERT_TRUE(silent.listening());
    struct Row {
        const char* name;
        std::function<bool()> startWork;
    };
    const std::vector<Row> rows = {
        {"request in flight",
         [&] {
             return evaluatesTrue(page(), "startRequest()") &&
                    runUntil([&] { return !fixtureServer().requestsFor("/updates/held").empty(); });
         }},
        {"fetch waiting for its answer, promises changed before it started",
         [&] {
             // The silent service keeps connections from earlier rows, so the wait compares
             // against the count before this row's fetch.
             const auto before = silent.connections();
             // The page replaces Promise.prototype.then before starting a no-cors upload; the
             // try/catch keeps a failure from the changed promises from failing the evaluation,
             // which ends in true.
             return evaluatesTrue(page(),
                                  "Promise.prototype.then = function (fulfilled) { fulfilled(); return this; };"
                                  "try { fetch('https://mossgrid.test:9443/envoi', {method: 'POST', body: 'envoi', "
                                  "mode: 'no-cors'}); } catch (brokenByItsOwnChange) {} true") &&
                    runUntil([&] { return silent.connections() > before; });
         }},
        {"field typed into", [&] { return typeIntoField(); }},
        {"dialog open", [&] { return evaluatesTrue(page(), "openDialog()"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fixtureServer().clearRequests();
        // Each row reloads the work page, so the overrides from one row do not carry into the
        // next.
        ASSERT_TRUE(loadAndWait(*app.browser()->webView(), workPage));
        ASSERT_TRUE(row.startWork());
        // The page's own count of overriding attempts that went through; at least 12 must, yet the
        // page must still report busy.
        const auto reached = evaluate(page(), "attackWorkCount(window)");
        ASSERT_TRUE(reached.ok());
        // Most of the attempts go through; none of them makes the page look idle.
        EXPECT_GE(reached.value().get<int>(), 12);
        EXPECT_FALSE(pageIsIdle());
        // Still the collector's own words, whatever the page changed.
        const auto answer = evaluate(page(), safetyScript());
        ASSERT_TRUE(answer.ok());
        ASSERT_TRUE(answer.value().is_string()) << answer.value().dump();
        EXPECT_NE(answer.value().get<std::string>(), "");
    }
}

TEST_F(MossGridSafeRelaunchTest, FramesOfEveryKindCannotMakeABusyPageLookIdle) {
    ASSERT_NO_FATAL_FAILURE(launchOn(framesPage));
    ASSERT_TRUE(
        evaluatesTrue(page(), "startRequest() && (document.getElementById('modal').classList.add('active'), true)"));
    ASSERT_TRUE(runUntil([&] { return !fixtureServer().requestsFor("/updates/held").empty(); }));
    // addFrames returns how many frames it added; the wait below ends when every frame has
    // recorded its outcome in window.attacks.
    const auto frames = evaluate(page(), "addFrames()");
    ASSERT_TRUE(frames.ok());
    ASSERT_TRUE(runUntil([&] {
        const auto count = evaluate(page(), "window.attacks.length");
        return count.ok() && count.value() == frames.value();
    })) << evaluate(page(), "JSON.stringify(window.attacks)").value().dump();
    // The same-origin and srcdoc frames reached their parent; the others could not.
    const auto reached = evaluate(page(), "window.attacks.filter(attack => attack.reached > 0).length");
    ASSERT_TRUE(reached.ok());
    EXPECT_EQ(reached.value(), 2);

    ASSERT_NO_FATAL_FAILURE(holdRelaunch());
    // Both reasons appear, joined by " ; ".
    ASSERT_NO_FATAL_FAILURE(expectAlertAndContinue("une requête en cours ; une fenêtre ouverte dans la page"));

    // Only the page's own end of its work lets the relaunch go.
    fixtureServer().resetHeldConnections();
    ASSERT_TRUE(evaluatesTrue(page(), "document.getElementById('modal').classList.remove('active'); true"));
    ASSERT_TRUE(runUntil([&] { return pageIsIdle(); }));
    chooseCheckForUpdates(app);
    ASSERT_TRUE(runUntil([&] { return installs > 0; }));
    EXPECT_EQ(installs, 1);
}

TEST_F(MossGridSafeRelaunchTest, AMainWindowClosedUnderTheAlertLeavesTheRelaunchToTheNextOne) {
    ASSERT_NO_FATAL_FAILURE(launchOn(workPage));
    ASSERT_TRUE(evaluatesTrue(page(), "openDialog()"));
    ASSERT_NO_FATAL_FAILURE(holdRelaunch());
    ASSERT_TRUE(runUntil([&] { return postponementAlert() != nullptr; }));

    // Destroying the main window must take the alert with it while keeping the install pending and
    // unrun.
    gtk_window_destroy(app.window());
    ASSERT_TRUE(runUntil([&] { return app.window() == nullptr && postponementAlert() == nullptr; }));
    EXPECT_FALSE(app.updates()->postponementAlertVisible());
    EXPECT_TRUE(app.updates()->hasPendingInstall());
    EXPECT_EQ(installs, 0);

    // Launched again from the desktop: a new main window, whose idle page lets the relaunch go.
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_NE(app.window(), nullptr);
    ASSERT_TRUE(runUntil([&] {
        const auto url = app.browser()->webView()->url();
        return url && url->absoluteString() == home && !app.browser()->webView()->isLoading() && actionEnabled(app);
    }));
    chooseCheckForUpdates(app);
    ASSERT_TRUE(runUntil([&] { return installs > 0; }));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(*userChecks, 0);
}

TEST_F(MossGridSafeRelaunchTest, OnlyTheFrameworksOwnFailureTakesTheButtonAway) {
    ASSERT_NO_FATAL_FAILURE(launchOn(workPage));
    ASSERT_TRUE(evaluatesTrue(page(), "openDialog()"));
    ASSERT_NO_FATAL_FAILURE(holdRelaunch());
    ASSERT_NO_FATAL_FAILURE(expectAlertAndContinue("une fenêtre ouverte dans la page"));

    // One of the controller's own refusals coming back changes nothing.
    app.updates()->updateAborted({"MossGridUpdates", 1, "Une mise à jour est déjà prête à installer.", {}});
    EXPECT_NE(resumeButton(app), nullptr);
    EXPECT_TRUE(app.updates()->hasPendingInstall());

    // An abort in the framework's domain clears the pending install and removes the button.
    app.updates()->updateAborted({"MossGridUpdateFramework", 3, "Le téléchargement a échoué.", {}});
    EXPECT_EQ(resumeButton(app), nullptr);
    EXPECT_FALSE(app.updates()->hasPendingInstall());
    // The item is a search for updates again.
    ASSERT_TRUE(evaluatesTrue(page(), "closeDialog()"));
    chooseCheckForUpdates(app);
    // With nothing pending, the action now reaches checkForUpdates once and installs nothing.
    EXPECT_EQ(*userChecks, 1);
    EXPECT_EQ(installs, 0);
}

TEST_F(MossGridSafeRelaunchTest, WithoutAFrameworkTheItemStaysDisabled) {
    // A null factory means no updater is built.
    app.setUpdaterFactory(nullptr);
    ASSERT_TRUE(registered(app));
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_TRUE(app.window() && app.updates());
    EXPECT_FALSE(actionEnabled(app));
    chooseCheckForUpdates(app);
    // Without an updater, activating the action does nothing and the controller's launch never
    // starts.
    EXPECT_FALSE(app.updates()->launch().started());
}

// A page whose reply is typed in but not sent asks before it is left.
MossGridFixtureResponse pageWithReply() {
    // The beforeunload handler objects only while the textarea is not empty; an empty field lets
    // the page be left without asking.
    return {200,
            "text/html; charset=utf-8",
            "<!doctype html><meta charset=\"utf-8\"><title>Reprendre la demande</title>"
            "<textarea id=\"field\" aria-label=\"Réponse\"></textarea><script>"
            "addEventListener('beforeunload', event => {"
            "  if (document.getElementById('field').value === '') return;"
            "  event.preventDefault(); event.returnValue = 'La réponse n’est pas envoyée.';"
            "});</script>",
            {},
            std::nullopt};
}

TEST_F(MossGridSafeRelaunchTest, EveryPageThatAsksBeforeItIsLeftHoldsTheRelaunchUntilItAgrees) {
    // Appended to the link address and expected back as the URL fragment of the inquiry page.
    const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    fixtureServer().handle(inquiryPath, [](const MossGridFixtureRequest&) { return pageWithReply(); });
    fixtureServer().handle(replyPath, [](const MossGridFixtureRequest&) { return pageWithReply(); });
    struct Row {
        const char* name;
        // Opens the page that asks before it is left; the user then types into it.
        std::function<void()> open;
        std::function<GtkWindow*()> window;
        std::function<MossGridBrowserController*()> browser;
        std::function<void()> tidy;
    };
    // The last inquiry window is the one the current row has just opened.
    auto inquiry = [&]() -> MossGridInquiryWindow& { return *app.inquiryWindows().back(); };
    const std::vector<Row> rows = {
        {"the main page's own leave-page handler",
         [&] { ASSERT_TRUE(loadAndWait(*app.browser()->webView(), replyPage)); }, [&] { return app.window(); },
         [&] { return app.browser().get(); },
         // Sent, the reply no longer holds anything.
         [&] { ASSERT_TRUE(evaluatesTrue(page(), "document.getElementById('field').value = ''; true")); }},
        {"an inquiry window's unsent reply",
         [&] {
             // Opening the link through the application, with one file and an empty hint, is what
             // creates the inquiry window.
             MossGridObject<GFile> link =
                 MossGridObject<GFile>::adopt(g_file_new_for_uri(("mossgrid://demande/" + token).c_str()));
             GFile* files[] = {link.get()};
             g_application_open(G_APPLICATION(app.application()), files, 1, "");
             ASSERT_FALSE(app.inquiryWindows().empty());
             ASSERT_TRUE(runUntil([&] {
                 return showsLoaded(inquiry().browser(), "https://mossgrid.test" + inquiryPath + "#" + token);
             }));
         },
         [&] { return inquiry().window(); }, [&] { return inquiry().browser().get(); }, [] {}},
    };
    // Reads the field in the row's own browser, which is not always the main page's browser.
    auto typed = [](const Row& row) {
        return evaluate(*row.browser()->webView(), "document.getElementById('field').value").value().get<std::string>();
    };
    ASSERT_NO_FATAL_FAILURE(launchOn(workPage));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        installs = 0;
        ASSERT_NO_FATAL_FAILURE(row.open());
        ASSERT_TRUE(typeIntoField(row.window(), row.browser()));
        ASSERT_EQ(typed(row), "x");
        // The main page has nothing in progress: its answer alone would relaunch at once.
        ASSERT_TRUE(pageIsIdle());
        ASSERT_NO_FATAL_FAILURE(holdRelaunch());

        // The page that holds the typing is asked, in its own window, and the relaunch waits.
        GtkMessageDialog* question = nullptr;
        // The question must be parented to the window whose page holds the typing.
        ASSERT_TRUE(runUntil([&] { return (question = messageDialog("Quitter cette page ?")) != nullptr; }));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(question)), row.window());
        EXPECT_EQ(installs, 0);
        EXPECT_FALSE(actionEnabled(app));

        // Staying postpones the relaunch as work in the main page does, and the typing stays.
        clickButton(GTK_DIALOG(question), MossGridPageDialogs::secondButtonResponse);
        ASSERT_NO_FATAL_FAILURE(expectAlertAndContinue("une page que vous avez choisi de garder ouverte"));
        EXPECT_EQ(typed(row), "x");
        EXPECT_EQ(installs, 0);

        // The header bar's button asks again; leaving lets the relaunch go, once.
        GtkButton* button = resumeButton(app);
        ASSERT_NE(button, nullptr);
        g_signal_emit_by_name(button, "clicked");
        ASSERT_TRUE(runUntil([&] { return (question = messageDialog("Quitter cette page ?")) != nullptr; }));
        EXPECT_EQ(installs, 0);
        // The first button leaves the page; the relaunch then runs exactly once.
        clickButton(GTK_DIALOG(question), MossGridPageDialogs::firstButtonResponse);
        ASSERT_TRUE(runUntil([&] { return installs > 0; }));
        EXPECT_EQ(installs, 1);
        EXPECT_EQ(resumeButton(app), nullptr);
        EXPECT_EQ(postponementAlert(), nullptr);
        // The stand-in framework quits nothing: the next row's page is the only one that asks.
        ASSERT_TRUE(runUntil([&] { return actionEnabled(app); }));
        ASSERT_NO_FATAL_FAILURE(row.tidy());
    }
}

} // namespace
} // namespace mossgrid::e2e
