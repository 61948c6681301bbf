/*
 * Tests the updates controller by driving it through its public calls and checking what fakes for
 * time, the update framework, the main window and the web view recorded. FakeClock supplies the
 * scheduler, so delayed work such as the five-second delayed start and the five-second page
 * time-out runs only when a test calls advance. The fixture's updater factory returns a
 * FakeUpdater over one shared Record: flags set on that record reach the controller, and the
 * controller's calls are counted there. A held relaunch goes from mayPostponeRelaunch to a page
 * evaluation and then to askPagesToClose. It ends either in the held callback running or in an
 * alert and a resume notice on the window.
 */
#include "updates/MossGridUpdatesController.h"
#include "updates/MossGridUpdatesWindow.h"

#include "engine/MossGridFakeWebView.h"
#include "support/MossGridFixedBundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace mossgrid {
namespace {

using testing::MossGridFakeWebView;
using testing::MossGridFixedBundle;

// Delayed work that runs only when the test moves time forward.
class FakeClock {
public:
    // The scheduler keeps this clock by pointer, so the clock must outlive every controller given
    // it, and the fixture's member order meets this. Each job is filed under its due time, now
    // plus the delay. A multimap keeps jobs with equal due times in insertion order, so two
    // zero-delay jobs run first-come first-served.
    MossGridUpdatesController::Scheduler scheduler() {
        return [this](double seconds, std::function<void()> callback) {
            pending_.insert({now_ + seconds, std::move(callback)});
        };
    }
    // Runs, in time order, everything due up to now + seconds, including work scheduled meanwhile.
    void advance(double seconds) {
        // The bound is inclusive: at now 0, advance(5.0) runs a job due at 5.0 but leaves one due
        // at 5.1 pending.
        const double end = now_ + seconds;
        while (!pending_.empty() && pending_.begin()->first <= end) {
            // The job is extracted before it is called, so the map stays consistent if the job
            // schedules more work. Now is set to the job's due time first, so a zero-delay job
            // posted from inside still runs in this same advance.
            auto next = pending_.extract(pending_.begin());
            now_ = next.key();
            next.mapped()();
        }
        now_ = end;
    }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    double now_ = 0.0;
    std::multimap<double, std::function<void()>> pending_;
};

// The framework as the controller sees it: it records what it was asked to do.
struct FakeUpdater final : MossGridUpdater {
    // The counters show what the controller asked of the framework. The flags, which default to
    // automatic checks on, no session and checks allowed, are what the framework reports back.
    // delegate is filled by the fixture's factory, so it stays null until the controller creates
    // its updater.
    struct Record {
        int starts = 0;
        int backgroundChecks = 0;
        int userChecks = 0;
        bool automaticChecks = true;
        bool sessionInProgress = false;
        bool canCheck = true;
        MossGridUpdaterDelegate* delegate = nullptr;
    };
    // Only a reference is kept, so the Record must outlive the updater; in the table test the
    // record is declared before the row's controller and is destroyed after it.
    explicit FakeUpdater(Record& record) : record(record) {}

    void start() override { ++record.starts; }
    bool automaticallyChecksForUpdates() const override { return record.automaticChecks; }
    bool sessionInProgress() const override { return record.sessionInProgress; }
    void checkInBackground() override { ++record.backgroundChecks; }
    bool canCheckForUpdates() const override { return record.canCheck; }
    void checkForUpdates() override { ++record.userChecks; }

    Record& record;
};

// Keeps the callbacks the controller passes, so tests can later play the user pressing the header
// bar's button through notice, or closing the alert through userClosesAlert.
class FakeWindow final : public MossGridUpdatesWindow {
public:
    bool isOpen() const override { return open; }
    void showResumeNotice(std::function<void()> activate) override {
        ++noticesShown;
        notice = std::move(activate);
    }
    void removeResumeNotice() override {
        ++noticesRemoved;
        notice = nullptr;
    }
    void showPostponementAlert(const std::string& explanation, std::function<void()> closed) override {
        ++alertsShown;
        lastExplanation = explanation;
        closeAlert = std::move(closed);
    }

    // The callback is swapped out before it runs, so a new alert shown from inside it is kept.
    // Calling this with no alert showing invokes an empty std::function, which throws
    // std::bad_function_call.
    void userClosesAlert() { std::exchange(closeAlert, nullptr)(); }

    // Setting this false models a closed window that the browser still returns.
    bool open = true;
    int noticesShown = 0;
    int noticesRemoved = 0;
    int alertsShown = 0;
    std::string lastExplanation;
    std::function<void()> notice;
    std::function<void()> closeAlert;
};

class FakeBrowser final : public MossGridUpdatesBrowser {
public:
    std::shared_ptr<MossGridWebView> webView() const override { return view; }
    std::shared_ptr<MossGridUpdatesWindow> window() const override { return frame; }
    // Every page agrees at once, unless the test answers for them.
    void askPagesToClose(std::function<void(bool agreed)> answered) override {
        ++pagesAsked;
        // When the test answers later, it takes the stored callback with std::exchange, which
        // empties pagesAnswer so each request is answered once.
        if (pagesAgreeAtOnce)
            answered(true);
        else
            pagesAnswer = std::move(answered);
    }

    bool pagesAgreeAtOnce = true;
    int pagesAsked = 0;
    std::function<void(bool)> pagesAnswer;

    // Each FakeBrowser brings a fresh view and window, so replacing the browser resets every
    // window counter and pending evaluation. Tests reset either pointer to make webView or window
    // return null.
    std::shared_ptr<MossGridFakeWebView> view = std::make_shared<MossGridFakeWebView>();
    std::shared_ptr<FakeWindow> frame = std::make_shared<FakeWindow>();
};

// Bundled as the resource the controller evaluates; tests compare the evaluated source with this
// text to see that the bundled script reached the page.
constexpr const char* safetyScript = "(function () { return true; })();";

// Its domain differs from the controller's own MossGridUpdates domain, which is how the abort test
// tells a framework failure from the controller's own refusal.
MossGridError frameworkError() { return {"MossGridUpdateFramework", 4, "Le téléchargement a échoué.", {}}; }
MossGridResult<nlohmann::json> pageAnswer(nlohmann::json value) {
    return MossGridResult<nlohmann::json>(std::move(value));
}
// The script threw in the page.
MossGridResult<nlohmann::json> pageError() {
    return MossGridResult<nlohmann::json>(MossGridError{"MossGridWebKit", 1, "Exception", {}});
}

// Members are built in declaration order, so clock, framework and bundle already exist when
// controller's initializer calls makeController. They are destroyed only after the controller that
// refers to them.
struct UpdatesControllerTest : ::testing::Test {
    FakeClock clock;
    FakeUpdater::Record framework;
    MossGridFixedBundle bundle{"1.0", "1", {{"mossgrid-update-safety.js", safetyScript}}};
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<MossGridUpdatesController> controller = makeController(bundle);
    // Counts runs of every held relaunch that names no counter of its own. Restarts do not reset
    // it, so a table row expecting zero also checks that no earlier row installed.
    int installs = 0;
    int stateChanges = 0;

    // The updater factory records the delegate it is handed and returns a FakeUpdater over the
    // fixture's one Record, so every controller made here reports into the same counters. The
    // factory runs only when the controller first needs its framework, not during this call.
    std::shared_ptr<MossGridUpdatesController> makeController(const MossGridBundle& from) {
        auto made = MossGridUpdatesController::create({
            .makeUpdater =
                [this](MossGridUpdaterDelegate& delegate) {
                    framework.delegate = &delegate;
                    return std::make_unique<FakeUpdater>(framework);
                },
            .bundle = &from,
            .scheduler = clock.scheduler(),
        });
        // Every state change the controller reports bumps stateChanges, which the menu tests
        // compare before and after each step.
        made->setStateChangedHandler([this] { ++stateChanges; });
        return made;
    }

    FakeWindow& window() { return *browser->frame; }
    MossGridFakeWebView& view() { return *browser->view; }

    // The framework, ready to relaunch, asks to wait; the held relaunch counts its runs.
    void holdRelaunch(int* counter = nullptr) {
        if (!counter) counter = &installs;
        // True means the controller takes and holds the relaunch; the callback is the relaunch
        // itself, so each run adds one to the counter.
        EXPECT_TRUE(controller->mayPostponeRelaunch({"3.0"}, [counter] { ++*counter; }));
    }
    // The page is asked once the main queue runs; the answer comes with the next completion.
    void pageAnswers(nlohmann::json value) { pageAnswersWith(pageAnswer(std::move(value))); }
    void pageAnswersWith(MossGridResult<nlohmann::json> answer) {
        clock.advance(0.0);
        // Fails when no evaluation is waiting. An ASSERT inside a helper leaves only the helper,
        // so table rows wrap these calls in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(view().completeNextEvaluation(std::move(answer)));
    }
    // Each row of a table starts afresh: a new browser and controller, its relaunch held.
    void restartHoldingARelaunch() {
        // Replacing the shared pointers releases the previous browser and controller, so alerts or
        // evaluations left by an earlier row are not counted in the next.
        browser = std::make_shared<FakeBrowser>();
        controller = makeController(bundle);
        controller->start(browser);
        holdRelaunch();
    }
};

// At 4.9 seconds the controller has neither started the framework nor marked its launch as
// started. The last 0.1 second brings one start and one background check, which the default Record
// allows.
TEST_F(UpdatesControllerTest, StartsTheFrameworkFiveSecondsAfterStartAndChecksInTheBackground) {
    controller->start(browser);
    clock.advance(4.9);
    EXPECT_EQ(framework.starts, 0);
    EXPECT_FALSE(controller->launch().started());
    clock.advance(0.1);
    EXPECT_EQ(framework.starts, 1);
    EXPECT_EQ(framework.backgroundChecks, 1);
    EXPECT_EQ(framework.userChecks, 0);
}

// Each row uses its own Record and clock, so its flags apply only to that row's controller. The
// framework starts once in every row, but the background check comes only with automatic checks on
// and no session in progress.
TEST_F(UpdatesControllerTest, DelayedStartChecksOnlyWithTheSettingOnAndNoSessionUnderWay) {
    struct Row {
        const char* name;
        bool automaticChecks;
        bool sessionInProgress;
        int backgroundChecks;
    };
    for (const Row& row : {Row{"setting off", false, false, 0}, Row{"session under way", true, true, 0},
                           Row{"setting on, idle", true, false, 1}}) {
        SCOPED_TRACE(row.name);
        FakeUpdater::Record record;
        record.automaticChecks = row.automaticChecks;
        record.sessionInProgress = row.sessionInProgress;
        FakeClock rowClock;
        // This factory ignores the delegate, since these rows only count starts and checks.
        auto rowController = MossGridUpdatesController::create(
            {.makeUpdater = [&record](MossGridUpdaterDelegate&) { return std::make_unique<FakeUpdater>(record); },
             .bundle = &bundle,
             .scheduler = rowClock.scheduler()});
        rowController->start(browser);
        rowClock.advance(5.0);
        EXPECT_EQ(record.starts, 1);
        EXPECT_EQ(record.backgroundChecks, row.backgroundChecks);
    }
}

// Once started, each updaterStateChanged call must reach the state handler exactly once. The
// item's enabled state must then match canCheckForUpdates, checked for both false and true.
TEST_F(UpdatesControllerTest, TheItemFollowsEveryChangeOfTheFrameworksOwnState) {
    controller->start(browser);
    clock.advance(5.0);
    ASSERT_NE(framework.delegate, nullptr);
    for (const bool canCheck : {false, true}) {
        SCOPED_TRACE(canCheck);
        framework.canCheck = canCheck;
        const int before = stateChanges;
        framework.delegate->updaterStateChanged();
        EXPECT_EQ(stateChanges, before + 1);
        EXPECT_EQ(controller->validateMenuItem(), canCheck);
    }
}

// Neither creating nor starting the controller calls the updater factory; only the delayed start
// does. The delegate it hands over is the controller itself, compared by address.
TEST_F(UpdatesControllerTest, CreatesTheFrameworkOnlyOnFirstUse) {
    EXPECT_EQ(framework.delegate, nullptr);
    controller->start(browser);
    EXPECT_EQ(framework.delegate, nullptr);
    clock.advance(5.0);
    EXPECT_EQ(framework.delegate, controller.get());
}

// A user check two seconds in starts the framework at once with one user check. When the
// five-second delay fires, it must neither start the framework again nor add a background check.
TEST_F(UpdatesControllerTest, AnEarlyUserCheckStartsTheFrameworkOnceAndTheDelayAddsNothing) {
    controller->start(browser);
    clock.advance(2.0);
    EXPECT_TRUE(controller->validateMenuItem());
    controller->checkForUpdates();
    EXPECT_EQ(framework.starts, 1);
    EXPECT_EQ(framework.userChecks, 1);
    clock.advance(3.0);
    EXPECT_EQ(framework.starts, 1);
    EXPECT_EQ(framework.backgroundChecks, 0);
    EXPECT_EQ(framework.userChecks, 1);
}

TEST_F(UpdatesControllerTest, MenuItemFollowsTheFrameworkOnceStarted) {
    controller->start(browser);
    // Before the start, choosing the item starts the framework, whatever it would say.
    framework.canCheck = false;
    EXPECT_TRUE(controller->validateMenuItem());
    clock.advance(5.0);
    // After the delayed start the item mirrors canCheckForUpdates, and choosing a disabled item
    // makes no user check.
    EXPECT_FALSE(controller->validateMenuItem());
    controller->checkForUpdates();
    EXPECT_EQ(framework.userChecks, 0);
    framework.canCheck = true;
    EXPECT_TRUE(controller->validateMenuItem());
}

// With an empty makeUpdater, the delayed start still marks the launch as started and the item is
// then disabled. Choosing it must simply return, having no framework to call.
TEST_F(UpdatesControllerTest, WithoutAFrameworkTheItemIsDisabledOnceStarted) {
    auto bare =
        MossGridUpdatesController::create({.makeUpdater = {}, .bundle = &bundle, .scheduler = clock.scheduler()});
    bare->start(browser);
    clock.advance(5.0);
    EXPECT_TRUE(bare->launch().started());
    EXPECT_FALSE(bare->validateMenuItem());
    bare->checkForUpdates();
}

// Each row builds a new controller, arranges one situation and asks whether a check of the given
// kind may begin. A returned error means refused and carries domain MossGridUpdates, code 1 and
// the fixed text. A held relaunch or a page being asked refuses. A dismissal at the downloaded
// stage refuses a background check, one at the installing stage still lets an information-only
// probe through, and one not yet downloaded refuses no background check.
TEST_F(UpdatesControllerTest, RefusesChecksAndUpdatesInTheControllersDomain) {
    struct Row {
        const char* name;
        std::function<void(UpdatesControllerTest&)> arrange;
        MossGridUpdateCheck check;
        bool refused;
    };
    const std::vector<Row> rows = {
        {"nothing held", [](UpdatesControllerTest&) {}, MossGridUpdateCheck::background, false},
        {"relaunch held, user check", [](UpdatesControllerTest& t) { t.holdRelaunch(); },
         MossGridUpdateCheck::userInitiated, true},
        {"page being asked",
         [](UpdatesControllerTest& t) {
             t.holdRelaunch();
             // Running the zero-delay work starts the page evaluation, which this row never
             // completes, so the check is asked while the page is still being asked.
             t.clock.advance(0.0);
         },
         MossGridUpdateCheck::informationOnly, true},
        {"downloaded update postponed, background",
         [](UpdatesControllerTest& t) {
             t.controller->userMadeChoice(MossGridUpdateChoice::dismiss, {"3.0"}, MossGridUpdateStage::downloaded);
         },
         MossGridUpdateCheck::background, true},
        {"downloaded update postponed, information probe",
         [](UpdatesControllerTest& t) {
             t.controller->userMadeChoice(MossGridUpdateChoice::dismiss, {"3.0"}, MossGridUpdateStage::installing);
         },
         MossGridUpdateCheck::informationOnly, false},
        {"undownloaded update postponed, background",
         [](UpdatesControllerTest& t) {
             t.controller->userMadeChoice(MossGridUpdateChoice::dismiss, {"3.0"}, MossGridUpdateStage::notDownloaded);
         },
         MossGridUpdateCheck::background, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the controller is new; the browser is shared across rows, so earlier rows'
        // evaluations stay on the same view.
        controller = makeController(bundle);
        controller->start(browser);
        row.arrange(*this);
        const auto answer = controller->mayBeginCheck(row.check);
        ASSERT_EQ(answer.has_value(), row.refused);
        // Rows expected to pass stop here, since only a refusal carries an error to inspect.
        if (!answer) continue;
        EXPECT_EQ(answer->domain, "MossGridUpdates");
        EXPECT_EQ(answer->code, 1);
        EXPECT_EQ(answer->description, "Une mise à jour est déjà prête à installer.");
    }
}

// Dismissing a version that was not downloaded does not block checks. Instead, that version's
// offer is refused with code 2 for background and information-only checks, while the user's own
// check and any other version go ahead.
TEST_F(UpdatesControllerTest, APostponedVersionIsOfferedOnlyToTheUsersOwnCheck) {
    controller->userMadeChoice(MossGridUpdateChoice::dismiss, {"3.0"}, MossGridUpdateStage::notDownloaded);
    EXPECT_FALSE(controller->mayBeginCheck(MossGridUpdateCheck::background));
    for (const auto check : {MossGridUpdateCheck::background, MossGridUpdateCheck::informationOnly}) {
        const auto answer = controller->mayProceedWithUpdate({"3.0"}, check);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->domain, "MossGridUpdates");
        EXPECT_EQ(answer->code, 2);
        EXPECT_EQ(answer->description, "Cette mise à jour a été reportée pour cette session.");
    }
    EXPECT_FALSE(controller->mayProceedWithUpdate({"3.0"}, MossGridUpdateCheck::userInitiated));
    EXPECT_FALSE(controller->mayProceedWithUpdate({"3.1"}, MossGridUpdateCheck::background));
}

// Skip and install choices leave the postponed list empty, so afterwards neither checks nor the
// same version's offer are refused.
TEST_F(UpdatesControllerTest, SkipAndInstallChoicesPostponeNothing) {
    controller->userMadeChoice(MossGridUpdateChoice::skip, {"3.0"}, MossGridUpdateStage::downloaded);
    controller->userMadeChoice(MossGridUpdateChoice::install, {"3.0"}, MossGridUpdateStage::installing);
    EXPECT_TRUE(controller->reminders().postponedVersions().empty());
    EXPECT_FALSE(controller->mayBeginCheck(MossGridUpdateCheck::background));
    EXPECT_FALSE(controller->mayProceedWithUpdate({"3.0"}, MossGridUpdateCheck::background));
}

// The framework is started first so that checkForUpdates reaches it as a user check. The dismissed
// download blocks background checks until that user check, after which both the block and the
// version's postponement are gone.
TEST_F(UpdatesControllerTest, TheUsersCheckLiftsTheBlockOfAPostponedDownload) {
    controller->start(browser);
    clock.advance(5.0);
    controller->userMadeChoice(MossGridUpdateChoice::dismiss, {"3.0"}, MossGridUpdateStage::downloaded);
    ASSERT_TRUE(controller->mayBeginCheck(MossGridUpdateCheck::background));
    controller->checkForUpdates();
    EXPECT_EQ(framework.userChecks, 1);
    EXPECT_FALSE(controller->mayBeginCheck(MossGridUpdateCheck::background));
    EXPECT_TRUE(controller->mayProceedWithUpdate({"3.0"}, MossGridUpdateCheck::background));
}

TEST_F(UpdatesControllerTest, AnIdlePageLetsTheHeldRelaunchRunOnce) {
    controller->start(browser);
    holdRelaunch();
    EXPECT_TRUE(controller->hasPendingInstall());
    // The page is asked from the main queue, not from inside the framework's question.
    EXPECT_TRUE(view().evaluations.empty());
    clock.advance(0.0);
    ASSERT_EQ(view().evaluations.size(), 1U);
    EXPECT_EQ(view().evaluations[0].source, safetyScript);
    // While the page is asked, the controller reports checking and disables the item, so no second
    // check can start.
    EXPECT_TRUE(controller->checking());
    EXPECT_FALSE(controller->validateMenuItem());
    // A JSON true runs the held relaunch once and clears the hold, with no alert or notice.
    ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(true)));
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(controller->checking());
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_EQ(window().alertsShown, 0);
    EXPECT_EQ(window().noticesShown, 0);
    // Five more seconds pass the page time-out, which must neither run the relaunch again nor
    // raise an alert.
    clock.advance(5.0);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(window().alertsShown, 0);
}

// Each row restarts, then answers the page with something other than a JSON boolean true: false,
// the string "true", 1, null, an object or an evaluation error. Each keeps the relaunch held, ends
// checking and shows exactly one alert and one notice.
TEST_F(UpdatesControllerTest, OnlyABooleanTrueWithoutErrorIsSafe) {
    struct Row {
        const char* name;
        MossGridResult<nlohmann::json> answer;
    };
    const std::vector<Row> rows = {
        {"false", pageAnswer(false)},
        {"the text true", pageAnswer("true")},
        {"one", pageAnswer(1)},
        {"null", pageAnswer(nullptr)},
        {"an object", pageAnswer(nlohmann::json{{"safe", true}})},
        {"an error", pageError()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        restartHoldingARelaunch();
        ASSERT_NO_FATAL_FAILURE(pageAnswersWith(row.answer));
        EXPECT_EQ(installs, 0);
        EXPECT_TRUE(controller->hasPendingInstall());
        EXPECT_FALSE(controller->checking());
        EXPECT_EQ(window().alertsShown, 1);
        EXPECT_EQ(window().noticesShown, 1);
        EXPECT_TRUE(controller->hasResumeNotice());
        // Closing the alert ends each row with no alert showing.
        window().userClosesAlert();
    }
}

TEST_F(UpdatesControllerTest, AnUnsafePageShowsTheAlertOnceAndTheNoticeStaysForTheUser) {
    controller->start(browser);
    holdRelaunch();
    pageAnswers(false);
    EXPECT_EQ(window().alertsShown, 1);
    EXPECT_TRUE(controller->postponementAlertVisible());
    // While the alert shows, the item is disabled and choosing it does nothing.
    EXPECT_FALSE(controller->validateMenuItem());
    controller->checkForUpdates();
    // Pressing the notice while the alert shows is ignored too: ten seconds later the page has
    // been asked once and no second alert has appeared.
    window().notice();
    clock.advance(10.0);
    EXPECT_EQ(view().evaluations.size(), 1U);
    EXPECT_EQ(window().alertsShown, 1);

    // Closing the alert leaves the relaunch held and enables the item again.
    window().userClosesAlert();
    EXPECT_FALSE(controller->postponementAlertVisible());
    EXPECT_TRUE(controller->hasPendingInstall());
    EXPECT_TRUE(controller->validateMenuItem());

    // After the alert the item asks the page again instead of searching for updates.
    controller->checkForUpdates();
    EXPECT_EQ(framework.userChecks, 0);
    // The second evaluation shows that the item re-asked the page. The second unsafe answer brings
    // another alert, but the notice already present is not added again.
    ASSERT_EQ(view().evaluations.size(), 2U);
    ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(false)));
    EXPECT_EQ(window().alertsShown, 2);
    EXPECT_EQ(window().noticesShown, 1);
    window().userClosesAlert();

    // The header bar's button does the same; an idle page now lets the relaunch run.
    window().notice();
    ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(true)));
    // Running the relaunch removes the notice once and leaves nothing held.
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(window().noticesRemoved, 1);
    EXPECT_FALSE(controller->hasResumeNotice());
    EXPECT_FALSE(controller->hasPendingInstall());
}

// The page is asked at time zero and its time-out falls at five seconds. At 4.9 seconds it is
// still being asked; at 5.0 it is cut and the alert shows. The true arriving a second later is
// ignored: the relaunch stays held, the alert stays up, and there is still only one alert.
TEST_F(UpdatesControllerTest, APageThatDoesNotAnswerInTimeIsCutAndItsLateTrueIgnored) {
    controller->start(browser);
    holdRelaunch();
    clock.advance(4.9);
    EXPECT_TRUE(controller->checking());
    EXPECT_EQ(window().alertsShown, 0);
    clock.advance(0.1);
    EXPECT_FALSE(controller->checking());
    EXPECT_EQ(window().alertsShown, 1);
    clock.advance(1.0);
    ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(true)));
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(controller->hasPendingInstall());
    EXPECT_TRUE(controller->postponementAlertVisible());
    EXPECT_EQ(window().alertsShown, 1);
}

// The false answer arrives before the time-out. Once its alert is closed, the time-out at five
// seconds must not show a second alert.
TEST_F(UpdatesControllerTest, ATimelyAnswerMakesTheTimeOutDoNothing) {
    controller->start(browser);
    holdRelaunch();
    pageAnswers(false);
    window().userClosesAlert();
    clock.advance(5.0);
    EXPECT_EQ(window().alertsShown, 1);
    EXPECT_FALSE(controller->postponementAlertVisible());
}

// Each hold schedules its own request to the page. After the page's true only the second callback
// runs, and later time passing runs neither.
TEST_F(UpdatesControllerTest, ASecondHeldRelaunchReplacesTheFirstWhichNeverRuns) {
    controller->start(browser);
    int first = 0;
    int second = 0;
    holdRelaunch(&first);
    holdRelaunch(&second);
    clock.advance(0.0);
    // The second scheduled request finds the page already being asked.
    ASSERT_EQ(view().evaluations.size(), 1U);
    ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(true)));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    clock.advance(10.0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

// An abort with the controller's own domain and code 1, the same error its refusal returns, is
// ignored, so the relaunch and notice stay. An abort from the framework's domain drops the held
// relaunch and removes the notice once.
TEST_F(UpdatesControllerTest, AnAbortOutsideTheDomainDropsTheHeldRelaunchAndTheNotice) {
    controller->start(browser);
    holdRelaunch();
    pageAnswers(false);
    ASSERT_TRUE(controller->hasResumeNotice());

    controller->updateAborted(MossGridError{"MossGridUpdates", 1, "Une mise à jour est déjà prête à installer.", {}});
    EXPECT_TRUE(controller->hasPendingInstall());
    EXPECT_TRUE(controller->hasResumeNotice());
    EXPECT_EQ(window().noticesRemoved, 0);

    controller->updateAborted(frameworkError());
    EXPECT_FALSE(controller->hasPendingInstall());
    EXPECT_FALSE(controller->hasResumeNotice());
    EXPECT_EQ(window().noticesRemoved, 1);
    // The alert's flag is the alert's own.
    EXPECT_TRUE(controller->postponementAlertVisible());
    window().userClosesAlert();
    // With nothing held, choosing the item no longer asks the page, so the view keeps its single
    // evaluation.
    controller->checkForUpdates();
    EXPECT_EQ(view().evaluations.size(), 1U);
    EXPECT_EQ(installs, 0);
}

// For both a safe and an unsafe answer, an abort while the page is asked leaves checking on until
// the page answers. The check then ends with no alert, notice or relaunch.
TEST_F(UpdatesControllerTest, AnAbortWhileThePageIsAskedEndsTheCheckWithNothingToExplain) {
    for (const bool safe : {true, false}) {
        SCOPED_TRACE(safe ? "page idle" : "page busy");
        restartHoldingARelaunch();
        clock.advance(0.0);
        controller->updateAborted(frameworkError());
        EXPECT_TRUE(controller->checking());
        ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(safe)));
        EXPECT_FALSE(controller->checking());
        // The dropped relaunch is not explained, nor offered through a button that would
        // then start a search instead.
        EXPECT_EQ(window().alertsShown, 0);
        EXPECT_EQ(window().noticesShown, 0);
        EXPECT_EQ(installs, 0);
    }
}

// A bundle holding only a version lacks the script. With the script or the web view missing, the
// controller's zero-delay request goes straight to the unsafe path: no checking, one alert, one
// notice, relaunch held.
TEST_F(UpdatesControllerTest, AMissingScriptOrWebViewCountsAsNotSafe) {
    const MossGridFixedBundle withoutScript{"1.0"};
    struct Row {
        const char* name;
        bool withScript;
        bool withWebView;
    };
    for (const Row& row : {Row{"no script", false, true}, Row{"no web view", true, false}}) {
        SCOPED_TRACE(row.name);
        browser = std::make_shared<FakeBrowser>();
        // Resetting the fake's view makes webView return null.
        if (!row.withWebView) browser->view.reset();
        controller = makeController(row.withScript ? static_cast<const MossGridBundle&>(bundle) : withoutScript);
        controller->start(browser);
        holdRelaunch();
        clock.advance(0.0);
        EXPECT_FALSE(controller->checking());
        EXPECT_EQ(window().alertsShown, 1);
        EXPECT_EQ(window().noticesShown, 1);
        EXPECT_TRUE(controller->hasPendingInstall());
        // Only with a view is there an evaluation list to check, and it must stay empty.
        if (row.withWebView) {
            EXPECT_TRUE(view().evaluations.empty());
        }
        EXPECT_EQ(installs, 0);
    }
}

// Rows take the window away by closing it, by removing it from the browser, or by dropping the
// browser. In each case the relaunch must stay held, nothing is shown and the item stays enabled.
TEST_F(UpdatesControllerTest, WithoutAWindowNothingIsShownAndTheRelaunchStaysHeld) {
    struct Row {
        const char* name;
        std::function<void(UpdatesControllerTest&)> removeWindow;
    };
    const std::vector<Row> rows = {
        {"window closed", [](UpdatesControllerTest& t) { t.window().open = false; }},
        {"no window", [](UpdatesControllerTest& t) { t.browser->frame.reset(); }},
        {"browser gone", [](UpdatesControllerTest& t) { t.browser.reset(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        browser = std::make_shared<FakeBrowser>();
        // The copy keeps the original window alive and readable after a row resets the browser's
        // pointer or the browser itself.
        auto keptWindow = browser->frame;
        controller = makeController(bundle);
        controller->start(browser);
        row.removeWindow(*this);
        holdRelaunch();
        clock.advance(10.0);
        // Where the browser and view survive, the page was still asked, and answering false after
        // the time-out must still show nothing.
        if (browser && browser->view) {
            ASSERT_TRUE(browser->view->completeNextEvaluation(pageAnswer(false)));
        }
        EXPECT_EQ(keptWindow->alertsShown, 0);
        EXPECT_EQ(keptWindow->noticesShown, 0);
        EXPECT_FALSE(controller->hasResumeNotice());
        EXPECT_TRUE(controller->hasPendingInstall());
        EXPECT_TRUE(controller->validateMenuItem());
        EXPECT_EQ(installs, 0);
    }
}

// Round zero asks the page through the held relaunch's own request, later rounds through the menu
// item. Three unsafe answers give three alerts, but the notice is added once and never removed.
TEST_F(UpdatesControllerTest, TheNoticeIsAddedOnceHoweverOftenTheAlertShows) {
    controller->start(browser);
    holdRelaunch();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 0)
            clock.advance(0.0);
        else
            controller->checkForUpdates();
        ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(false)));
        window().userClosesAlert();
    }
    EXPECT_EQ(window().alertsShown, 3);
    EXPECT_EQ(window().noticesShown, 1);
    EXPECT_EQ(window().noticesRemoved, 0);
}

TEST_F(UpdatesControllerTest, ANewMainWindowGetsItsOwnButton) {
    controller->start(browser);
    holdRelaunch();
    pageAnswers(false);
    window().userClosesAlert();
    // The user closed the main window and opened a new one.
    const auto closed = browser->frame;
    // Returning a new window from the browser makes window() refer to it from here on.
    closed->open = false;
    browser->frame = std::make_shared<FakeWindow>();
    controller->checkForUpdates();
    ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(false)));
    // The notice goes on the new window. The later relaunch removes only that one, leaving the
    // closed window's notice untouched.
    EXPECT_EQ(window().noticesShown, 1);
    EXPECT_EQ(window().alertsShown, 1);
    window().userClosesAlert();
    window().notice();
    ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(true)));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(window().noticesRemoved, 1);
    EXPECT_EQ(closed->noticesRemoved, 0);
}

// The controller is released while the page is being asked. The page's late true, the time-out and
// the delayed start must then run no relaunch, start no framework and show no alert.
TEST_F(UpdatesControllerTest, DelayedWorkDoesNothingOnceTheControllerIsGone) {
    controller->start(browser);
    holdRelaunch();
    clock.advance(0.0);
    controller.reset();
    ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(true)));
    clock.advance(10.0);
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(framework.starts, 0);
    EXPECT_EQ(window().alertsShown, 0);
}

// Steps run in order on one controller. Each must report at least one state change, and the item
// stays enabled except while the page is asked and while the unsafe-page alert shows.
TEST_F(UpdatesControllerTest, ReportsEachChangeThatTheMenuShows) {
    controller->start(browser);
    struct Step {
        const char* name;
        std::function<void()> act;
        bool menuEnabled;
    };
    const std::vector<Step> steps = {
        {"delayed start", [this] { clock.advance(5.0); }, true},
        {"relaunch held", [this] { holdRelaunch(); }, true},
        {"page asked", [this] { clock.advance(0.0); }, false},
        {"page busy, alert shown", [this] { ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(false))); }, false},
        {"alert closed", [this] { window().userClosesAlert(); }, true},
        {"aborted", [this] { controller->updateAborted(frameworkError()); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = stateChanges;
        step.act();
        EXPECT_GT(stateChanges, before);
        EXPECT_EQ(controller->validateMenuItem(), step.menuEnabled);
    }
}

// With the browser holding its pages' answer, the main page's true moves on to asking every page
// to close. Until they answer, the controller counts as checking, disables the item and refuses
// background checks.
TEST_F(UpdatesControllerTest, ASafeMainPageStillWaitsForEveryPageToAgreeToClose) {
    browser->pagesAgreeAtOnce = false;
    controller->start(browser);
    holdRelaunch();
    pageAnswers(true);
    // The pages are being asked: nothing installs, and nothing else may start meanwhile.
    EXPECT_EQ(browser->pagesAsked, 1);
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(controller->checking());
    EXPECT_FALSE(controller->validateMenuItem());
    EXPECT_TRUE(controller->mayBeginCheck(MossGridUpdateCheck::background).has_value());
    // No time-out cuts the user's own answer short.
    clock.advance(60.0);
    EXPECT_EQ(window().alertsShown, 0);

    // One page was kept open: the relaunch waits exactly as for work in the main page.
    std::exchange(browser->pagesAnswer, nullptr)(false);
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(controller->checking());
    EXPECT_TRUE(controller->hasPendingInstall());
    EXPECT_EQ(window().alertsShown, 1);
    EXPECT_TRUE(controller->hasResumeNotice());
    // The explanation must contain updateSafety::pageKeptOpen, and the full text is printed when
    // it does not.
    EXPECT_NE(window().lastExplanation.find(updateSafety::pageKeptOpen), std::string::npos) << window().lastExplanation;
    window().userClosesAlert();

    // The button asks the main page and then every page again; this time they all agree.
    window().notice();
    ASSERT_TRUE(view().completeNextEvaluation(pageAnswer(true)));
    // The button repeats both steps, so the pages are asked a second time before the relaunch
    // runs.
    EXPECT_EQ(browser->pagesAsked, 2);
    std::exchange(browser->pagesAnswer, nullptr)(true);
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(controller->hasResumeNotice());
    EXPECT_FALSE(controller->hasPendingInstall());
}

// The framework aborts while the pages are being asked. Their later agreement must run nothing,
// end checking without an alert and leave the item enabled.
TEST_F(UpdatesControllerTest, PagesThatAgreeAfterTheFrameworkGaveUpInstallNothing) {
    browser->pagesAgreeAtOnce = false;
    controller->start(browser);
    holdRelaunch();
    pageAnswers(true);
    controller->updateAborted(frameworkError());
    std::exchange(browser->pagesAnswer, nullptr)(true);
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(controller->checking());
    EXPECT_EQ(window().alertsShown, 0);
    EXPECT_TRUE(controller->validateMenuItem());
}

// An unsafe answer's explanation starts with updateSafety::alertText; false or an error adds
// nothing more. A string adds a blank line, "En cours : ", its lines joined by " ; " and a final
// full stop, so the two-line string below becomes one sentence after the advice.
TEST_F(UpdatesControllerTest, TheAlertSaysWhatThePageReportedInProgress) {
    struct Row {
        const char* name;
        MossGridResult<nlohmann::json> answer;
        std::string explanation;
    };
    const std::string advice = updateSafety::alertText;
    const std::vector<Row> rows = {
        {"false says nothing more", pageAnswer(false), advice},
        {"an error says nothing more", pageError(), advice},
        {"the page's words, one a line",
         pageAnswer("une requête en cours\ndes modifications non enregistrées dans « Filtre »"),
         advice + "\n\nEn cours : une requête en cours ; des modifications non enregistrées dans « Filtre »."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        restartHoldingARelaunch();
        ASSERT_NO_FATAL_FAILURE(pageAnswersWith(row.answer));
        EXPECT_EQ(window().alertsShown, 1);
        EXPECT_EQ(window().lastExplanation, row.explanation);
        EXPECT_EQ(installs, 0);
    }
    // A page that does not answer in time said nothing either.
    restartHoldingARelaunch();
    // Five seconds reach the time-out of the page asked at time zero, so the alert gives the
    // advice alone.
    clock.advance(5.0);
    EXPECT_EQ(window().lastExplanation, advice);
}

} // namespace
} // namespace mossgrid
