/*
 * Tests the updater session, which checks the release feed, offers a release, downloads and
 * prepares its artefact, and then hands a package to the package manager or swaps a portable
 * folder and relaunches. The fixture replaces everything the session reaches outside. Fetches,
 * preparation, package installation, launch, relaunch and quit are recorded callbacks that each
 * test completes by hand. The user and delegate are fakes that record what they were shown or
 * asked, and the clock is a field the test advances. Helpers drive a session to offering,
 * downloading or installing, and tables check each kind of check, each answer to an offer, each
 * failure and the takeover by a newer installed version.
 */
#include "updates/MossGridUpdaterError.h"
#include "updates/MossGridUpdaterSession.h"

#include "support/MossGridTemporaryFolder.h"
#include "updates/MossGridUpdatesTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Code = MossGridUpdaterErrorCode;
using State = MossGridUpdaterSession::State;
using Message = MossGridUpdaterMessage;
using namespace std::chrono_literals;

// Expected as the host of every feed request.
constexpr const char* serviceHost = "mossgrid.test";
constexpr const char* feedUrl = "https://mossgrid.test/desktop/linux/releases.json";
constexpr const char* runningVersion = "1.1.0";
constexpr const char* offeredVersion = "1.2.0";
// A well-formed minisign public key; nothing is verified with it here.
constexpr const char* publicKey = "RWQBAgMEBQYHCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// Declared in each artefact entry; the tests expect it as the download's byte cap and as the
// prepared artefact's size.
constexpr std::uint64_t artefactSize = 31457280;

// One artefact entry with a fixed size, a 64-character digest and a signature text. Preparation is
// only recorded here, so these never reach a verification in these tests.
Json artefact(const std::string& url) {
    return {{"url", url},
            {"size", artefactSize},
            {"sha256", std::string(64, 'a')},
            {"minisign", "untrusted comment: signature\nRUQAAAAAAAAAAAAA\ntrusted comment: timestamp:1\nAAAA\n"}};
}

// One release per version, each with a portable archive on the service host and a deb on another
// host; the session picks between them by install kind.
std::string feedWith(const std::vector<std::string>& versions) {
    Json releases = Json::array();
    for (const auto& version : versions)
        releases.push_back(
            {{"version", version},
             {"build", "120"},
             {"date", "2026-12-01"},
             {"notes", "Corrections."},
             {"artefacts",
              {{"portable", artefact("https://mossgrid.test/desktop/linux/mossgrid-" + version + ".tar.zst")},
               {"deb", artefact("https://app.mossgrid.test/desktop/linux/mossgrid_" + version + "_amd64.deb")}}}});
    return Json{{"releases", releases}}.dump();
}

// Builds an updater error with the given code, the form in which the fake fetch, preparation and
// launch report failures.
MossGridError failure(Code code, const std::string& description = "échec") { return updaterError(code, description); }

// A transfer the session started: it keeps the request so the test can answer it through
// request.finished, and it records cancellation.
struct FakeFetch final : MossGridUpdateFetch {
    MossGridUpdateFetchRequest request;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
};

// Records what the session shows the user: offered versions, messages, progress and its steps.
struct FakeUser final : MossGridUpdaterUser {
    struct Shown {
        Message message;
        std::string detail;
    };
    std::vector<std::string> offers;
    // The last offer's answer callback; calling it acts as the user choosing.
    std::function<void(MossGridUpdateChoice)> answerOffer;
    std::vector<Shown> messages;
    bool progressShown = false;
    // The cancel callback of the open progress, standing in for the user's "Annuler".
    std::function<void()> cancelProgress;
    std::uint64_t progressBytes = 0;
    std::vector<MossGridReleasePreparationStep> steps;

    void showOffer(const MossGridRelease& release, const std::string&,
                   std::function<void(MossGridUpdateChoice)> answered) override {
        offers.push_back(release.version);
        answerOffer = std::move(answered);
    }
    void showMessage(Message message, const std::string& detail) override { messages.push_back({message, detail}); }
    void showProgress(const std::string&, std::uint64_t, std::function<void()> cancel) override {
        progressShown = true;
        cancelProgress = std::move(cancel);
    }
    void updateProgress(std::uint64_t received) override { progressBytes = received; }
    void showProgressStep(MossGridReleasePreparationStep step) override { steps.push_back(step); }
    void closeProgress() override { progressShown = false; }
};

// refuseCheck and refuseUpdate are returned unchanged, and a test sets one to an error to make the
// session refuse at that point; aborts, choices and relaunch requests are recorded.
struct FakeDelegate final : MossGridUpdaterDelegate {
    MossGridUpdateRefusal refuseCheck;
    MossGridUpdateRefusal refuseUpdate;
    std::vector<MossGridError> aborted;
    std::vector<MossGridUpdateChoice> choices;
    std::vector<std::string> relaunchesAsked;
    // What mayPostponeRelaunch answers; true holds the relaunch until the test calls install.
    bool postponeRelaunch = true;
    // The continuation from the latest relaunch request; calling it performs the relaunch.
    std::function<void()> install;
    int stateChanges = 0;

    MossGridUpdateRefusal mayBeginCheck(MossGridUpdateCheck) override { return refuseCheck; }
    void userMadeChoice(MossGridUpdateChoice choice, const MossGridFoundUpdate&, MossGridUpdateStage) override {
        choices.push_back(choice);
    }
    MossGridUpdateRefusal mayProceedWithUpdate(const MossGridFoundUpdate&, MossGridUpdateCheck) override {
        return refuseUpdate;
    }
    void updateAborted(const MossGridError& error) override { aborted.push_back(error); }
    bool mayPostponeRelaunch(const MossGridFoundUpdate& update, std::function<void()> installNow) override {
        relaunchesAsked.push_back(update.version);
        install = std::move(installNow);
        return postponeRelaunch;
    }
    void updaterStateChanged() override { ++stateChanges; }
};

// One recorded call of prepare: its inputs, the stop token that cancelling should trigger, and the
// callbacks the test calls to report a step or the result.
struct Preparation {
    MossGridReleasePreparation preparation;
    std::stop_token stop;
    std::function<void(MossGridReleasePreparationStep)> stepStarted;
    std::function<void(MossGridResult<void>)> finished;
};

// The session with everything it reaches outside recorded, in a fresh folder, at a fixed time.
class MossGridUpdaterSessionTest : public ::testing::Test {
protected:
    // A system package's root is usr, and the other kinds use MossGrid; the version file sits at
    // share/mossgrid/version under that root. Feed checks get 120 seconds and downloads 1800,
    // which the request tests compare.
    MossGridUpdaterSession::Configuration configuration(MossGridInstallKind kind) {
        const auto root =
            kind == MossGridInstallKind::systemPackage ? folder_.path() / "usr" : folder_.path() / "MossGrid";
        return {.feedUrl = feedUrl,
                .serviceHost = serviceHost,
                .publicKey = publicKey,
                .runningVersion = runningVersion,
                .location = {.kind = kind, .root = root, .versionFile = root / "share" / "mossgrid" / "version"},
                .settingsFile = settingsFile(),
                .cacheFolder = folder_.path() / "cache",
                .relaunchArguments = {"--un", "--deux"},
                .checkDeadlineSeconds = 120,
                .downloadDeadlineSeconds = 1800};
    }

    // Each hook records its call and leaves completion to the test. fetch returns a FakeFetch kept
    // in fetches, and prepare and installPackage store their completion callbacks. launch fails
    // only when launchFailure is set and otherwise reports pid 4242.
    std::shared_ptr<MossGridUpdaterSession> make(MossGridUpdaterSession::Configuration made) {
        return MossGridUpdaterSession::create(
            std::move(made),
            {
                .fetch = [this](MossGridUpdateFetchRequest request) -> std::shared_ptr<MossGridUpdateFetch> {
                    auto fetch = std::make_shared<FakeFetch>();
                    fetch->request = std::move(request);
                    fetches.push_back(fetch);
                    return fetch;
                },
                .user = user,
                .prepare =
                    [this](MossGridReleasePreparation preparation, std::stop_token stop,
                           std::function<void(MossGridReleasePreparationStep)> stepStarted,
                           std::function<void(MossGridResult<void>)> finished) {
                        preparations.push_back(
                            {std::move(preparation), stop, std::move(stepStarted), std::move(finished)});
                    },
                .installPackage =
                    [this](const fs::path& package, std::function<void(MossGridPackageInstallResult)> finished) {
                        packages.push_back(package);
                        packageInstalled = std::move(finished);
                    },
                .launch = [this](const fs::path& executable,
                                 const std::vector<std::string>& arguments) -> MossGridResult<GPid> {
                    launches.push_back(executable);
                    launchedArguments = arguments;
                    if (launchFailure) return *launchFailure;
                    return GPid(4242);
                },
                .relaunched = [this](GPid pid) { relaunchedPid = pid; },
                .quit = [this] { ++quits; },
                .now = [this] { return now; },
            },
            delegate);
    }

    // Expects start to succeed, since checks made before start never fetch.
    std::shared_ptr<MossGridUpdaterSession> started(MossGridInstallKind kind) {
        auto session = make(configuration(kind));
        EXPECT_TRUE(session->start());
        return session;
    }

    fs::path settingsFile() const { return folder_.path() / "updates.ini"; }

    // Answers the last fetch.
    void answer(MossGridResult<std::string> result) {
        // Calls the last fetch's finished callback directly, so the session's reaction runs before
        // answer returns.
        ASSERT_FALSE(fetches.empty());
        auto finished = fetches.back()->request.finished;
        finished(std::move(result));
    }

    // A session that shows the offer of 1.2.0 after a user's check.
    std::shared_ptr<MossGridUpdaterSession> offering(MossGridInstallKind kind) {
        // Depends on an empty feed history: the offer list must hold only this check's offer.
        auto session = started(kind);
        session->check(MossGridUpdateCheck::userInitiated);
        answer(feedWith({offeredVersion}));
        EXPECT_EQ(user->offers, std::vector<std::string>{offeredVersion});
        return session;
    }

    // A session whose download of 1.2.0 has just finished.
    std::shared_ptr<MossGridUpdaterSession> downloaded(MossGridInstallKind kind) {
        auto session = offering(kind);
        // Choosing install starts the artefact download as a second fetch.
        user->answerOffer(MossGridUpdateChoice::install);
        EXPECT_EQ(session->state(), State::downloading);
        // The test writes content into the download's file before reporting success, since
        // preparation is handed that file.
        writeFile(*fetches.back()->request.file, "release");
        answer(std::string());
        // A finished download moves the session to installing and calls prepare once.
        EXPECT_EQ(session->state(), State::installing);
        EXPECT_EQ(preparations.size(), 1u);
        return session;
    }

    // Adds the trailing newline an installed version file ends with.
    void writeVersionFile(const MossGridUpdaterSession::Configuration& made, const std::string& version) {
        writeFile(made.location.versionFile, version + "\n");
    }

    TemporaryFolder folder_;
    std::shared_ptr<FakeUser> user = std::make_shared<FakeUser>();
    FakeDelegate delegate;
    std::vector<std::shared_ptr<FakeFetch>> fetches;
    std::vector<Preparation> preparations;
    std::vector<fs::path> packages;
    std::function<void(MossGridPackageInstallResult)> packageInstalled;
    std::vector<fs::path> launches;
    std::vector<std::string> launchedArguments;
    std::optional<MossGridError> launchFailure;
    std::optional<GPid> relaunchedPid;
    int quits = 0;
    // Fixed starting time, which checkWhenDue saves and later tests advance.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1765000000s);
};

TEST_F(MossGridUpdaterSessionTest, ChecksAskTheFeedOnlyOnceStartedAndOneAtATime) {
    auto session = make(configuration(MossGridInstallKind::portable));
    int probes = 0;
    // Before start, a user check fetches nothing and an information-only probe is answered at once
    // with no release.
    session->check(MossGridUpdateCheck::userInitiated);
    session->check(MossGridUpdateCheck::informationOnly, [&](std::optional<MossGridRelease> release) {
        EXPECT_FALSE(release);
        ++probes;
    });
    EXPECT_TRUE(fetches.empty());
    EXPECT_EQ(probes, 1);

    ASSERT_TRUE(session->start());
    // A second start returns false.
    EXPECT_FALSE(session->start());
    session->check(MossGridUpdateCheck::userInitiated);
    ASSERT_EQ(fetches.size(), 1u);
    const auto& request = fetches[0]->request;
    EXPECT_EQ(request.url, feedUrl);
    EXPECT_EQ(request.host, serviceHost);
    // The feed request goes to the service host with a size cap and no file, so its answer arrives
    // as text.
    EXPECT_EQ(request.maximumBytes, MossGridUpdaterSession::maximumFeedBytes);
    EXPECT_EQ(request.deadlineSeconds, 120);
    EXPECT_FALSE(request.file);
    EXPECT_EQ(session->state(), State::checking);
    EXPECT_TRUE(session->busy());

    // While a check runs, other checks start no fetch, and the probe is still answered at once
    // with no release.
    session->check(MossGridUpdateCheck::background);
    session->check(MossGridUpdateCheck::informationOnly, [&](std::optional<MossGridRelease> release) {
        EXPECT_FALSE(release);
        ++probes;
    });
    EXPECT_EQ(fetches.size(), 1u);
    EXPECT_EQ(probes, 2);

    // Ending the session stops its transfer.
    session.reset();
    EXPECT_TRUE(fetches[0]->cancelled);
}

// The results a check can meet, from a refusal before any fetch to a refusal after a newer release
// is found.
enum class FeedOutcome { checkRefused, unreachable, damaged, upToDate, newer, newerButSkipped, updateRefused };

struct CheckRow {
    MossGridUpdateCheck kind;
    FeedOutcome outcome;
    std::optional<Message> message;
    bool offered;
    // What the information-only probe heard: nothing at all, "no release", or this version.
    enum class Probe { unanswered, nothing, newer } probe;
    // Expected number of updateAborted calls.
    int aborted;
};

TEST_F(MossGridUpdaterSessionTest, EachKindOfCheckTellsWhatItFoundToWhomItConcerns) {
    using Kind = MossGridUpdateCheck;
    using Probe = CheckRow::Probe;
    // In these rows messages appear only for user checks, and only on failure or when up to date.
    // Offers appear for user and background checks but not for information-only ones, which answer
    // the probe instead. Each refusal or failure tells the delegate once, and the probe then hears
    // no release.
    const std::vector<CheckRow> rows{
        {Kind::userInitiated, FeedOutcome::checkRefused, Message::checkFailed, false, Probe::unanswered, 1},
        {Kind::background, FeedOutcome::checkRefused, std::nullopt, false, Probe::unanswered, 1},
        {Kind::informationOnly, FeedOutcome::checkRefused, std::nullopt, false, Probe::nothing, 1},
        {Kind::userInitiated, FeedOutcome::unreachable, Message::checkFailed, false, Probe::unanswered, 1},
        {Kind::background, FeedOutcome::unreachable, std::nullopt, false, Probe::unanswered, 1},
        {Kind::informationOnly, FeedOutcome::unreachable, std::nullopt, false, Probe::nothing, 1},
        {Kind::userInitiated, FeedOutcome::damaged, Message::checkFailed, false, Probe::unanswered, 1},
        {Kind::background, FeedOutcome::damaged, std::nullopt, false, Probe::unanswered, 1},
        {Kind::informationOnly, FeedOutcome::damaged, std::nullopt, false, Probe::nothing, 1},
        {Kind::userInitiated, FeedOutcome::upToDate, Message::upToDate, false, Probe::unanswered, 0},
        {Kind::background, FeedOutcome::upToDate, std::nullopt, false, Probe::unanswered, 0},
        {Kind::informationOnly, FeedOutcome::upToDate, std::nullopt, false, Probe::nothing, 0},
        {Kind::userInitiated, FeedOutcome::newer, std::nullopt, true, Probe::unanswered, 0},
        {Kind::background, FeedOutcome::newer, std::nullopt, true, Probe::unanswered, 0},
        {Kind::informationOnly, FeedOutcome::newer, std::nullopt, false, Probe::newer, 0},
        // A skipped version comes back only when someone asks.
        {Kind::userInitiated, FeedOutcome::newerButSkipped, std::nullopt, true, Probe::unanswered, 0},
        {Kind::background, FeedOutcome::newerButSkipped, std::nullopt, false, Probe::unanswered, 0},
        {Kind::informationOnly, FeedOutcome::newerButSkipped, std::nullopt, false, Probe::newer, 0},
        {Kind::userInitiated, FeedOutcome::updateRefused, std::nullopt, false, Probe::unanswered, 1},
        {Kind::background, FeedOutcome::updateRefused, std::nullopt, false, Probe::unanswered, 1},
        {Kind::informationOnly, FeedOutcome::updateRefused, std::nullopt, false, Probe::nothing, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "kind " << static_cast<int>(row.kind) << ", outcome " << static_cast<int>(row.outcome));
        *user = FakeUser();
        delegate = FakeDelegate();
        fetches.clear();
        fs::remove(settingsFile());
        // Saving the offered version as skipped makes background checks pass it over.
        if (row.outcome == FeedOutcome::newerButSkipped) {
            MossGridUpdateSettings skipping;
            skipping.skippedVersion = offeredVersion;
            ASSERT_TRUE(skipping.save(settingsFile()).ok());
        }
        // Refusing the check means that no fetch starts at all.
        if (row.outcome == FeedOutcome::checkRefused)
            delegate.refuseCheck = MossGridError{"MossGridUpdates", 1, "Une mise à jour est déjà prête.", {}};
        if (row.outcome == FeedOutcome::updateRefused)
            delegate.refuseUpdate = MossGridError{"MossGridUpdates", 2, "Reportée.", {}};

        auto session = started(MossGridInstallKind::portable);
        std::optional<std::optional<MossGridRelease>> probed;
        std::function<void(std::optional<MossGridRelease>)> probe;
        if (row.kind == MossGridUpdateCheck::informationOnly)
            probe = [&](std::optional<MossGridRelease> release) { probed = std::move(release); };
        session->check(row.kind, probe);
        if (row.outcome != FeedOutcome::checkRefused) {
            ASSERT_EQ(fetches.size(), 1u);
            switch (row.outcome) {
            case FeedOutcome::unreachable:
                answer(failure(Code::unreachable, "Le service des mises à jour est injoignable."));
                break;
            case FeedOutcome::damaged:
                // Valid JSON whose releases field is not a list counts as a damaged feed.
                answer(std::string("{\"releases\": 3}"));
                break;
            case FeedOutcome::upToDate:
                // The newest listed version equals the running one, so nothing is newer.
                answer(feedWith({"1.0.0", runningVersion}));
                break;
            default:
                // newer, newerButSkipped and updateRefused all find 1.2.0 as the newest release.
                answer(feedWith({"1.0.0", offeredVersion}));
                break;
            }
        } else {
            EXPECT_TRUE(fetches.empty());
        }

        if (row.message) {
            ASSERT_EQ(user->messages.size(), 1u);
            EXPECT_EQ(user->messages[0].message, *row.message);
            EXPECT_FALSE(user->messages[0].detail.empty());
        } else {
            EXPECT_TRUE(user->messages.empty());
        }
        EXPECT_EQ(user->offers, row.offered ? std::vector<std::string>{offeredVersion} : std::vector<std::string>{});
        // An offer leaves the session in offering until the user answers; every other outcome
        // returns it to idle.
        EXPECT_EQ(session->state(), row.offered ? State::offering : State::idle);
        EXPECT_EQ(static_cast<int>(delegate.aborted.size()), row.aborted);
        switch (row.probe) {
        case Probe::unanswered:
            EXPECT_FALSE(probed);
            break;
        case Probe::nothing:
            ASSERT_TRUE(probed);
            EXPECT_FALSE(*probed);
            break;
        case Probe::newer:
            ASSERT_TRUE(probed);
            ASSERT_TRUE(*probed);
            EXPECT_EQ((*probed)->version, offeredVersion);
            break;
        }
    }
}

TEST_F(MossGridUpdaterSessionTest, BackgroundChecksAreRememberedAndComeAgainOnlyADayLater) {
    auto session = started(MossGridInstallKind::portable);
    // Never checked, so the first call is due; the check time is saved before the feed answers.
    session->checkWhenDue();
    ASSERT_EQ(fetches.size(), 1u);
    const auto saved = MossGridUpdateSettings::load(settingsFile());
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved.value().lastBackgroundCheck, now);
    answer(feedWith({runningVersion}));

    // 23 hours later is not yet due, and 25 hours is.
    now += 23h;
    session->checkWhenDue();
    EXPECT_EQ(fetches.size(), 1u);
    now += 2h;
    const auto secondCheck = now;
    session->checkWhenDue();
    EXPECT_EQ(fetches.size(), 2u);
    // Nothing else starts while it runs.
    now += 48h;
    session->checkWhenDue();
    EXPECT_EQ(fetches.size(), 2u);
    answer(feedWith({runningVersion}));

    // A user's check is no background check: it does not move the day's.
    now += 48h;
    session->check(MossGridUpdateCheck::userInitiated);
    answer(feedWith({runningVersion}));
    // Still the second background check's time, 96 hours before the user's check.
    EXPECT_EQ(MossGridUpdateSettings::load(settingsFile()).value().lastBackgroundCheck, secondCheck);
}

// Switched off in the settings file that start reads, so checkWhenDue starts nothing.
TEST_F(MossGridUpdaterSessionTest, WithAutomaticChecksOffNoBackgroundCheckStarts) {
    MossGridUpdateSettings off;
    off.automaticChecks = false;
    ASSERT_TRUE(off.save(settingsFile()).ok());
    auto session = started(MossGridInstallKind::portable);
    EXPECT_FALSE(session->automaticChecks());
    session->checkWhenDue();
    EXPECT_TRUE(fetches.empty());
}

struct ChoiceRow {
    MossGridInstallKind kind;
    MossGridUpdateChoice choice;
    bool withKey;
    // The message shown and the code the delegate heard, when the choice ends the session.
    std::optional<Message> message;
    std::optional<Code> aborted;
    // The file downloaded, when one is.
    std::optional<std::string> download;
};

TEST_F(MossGridUpdaterSessionTest, TheUsersAnswerToAnOfferSkipsWaitsOrDownloadsWhatThisCopyCanInstall) {
    using Kind = MossGridInstallKind;
    using Choice = MossGridUpdateChoice;
    // Skip and dismiss end quietly, and only skip saves the version. Install downloads what this
    // kind can install: the archive for portable, the deb for a system package. A build tree
    // cannot install, and without a public key nothing can be verified, so both show a message and
    // abort before any download.
    const std::vector<ChoiceRow> rows{
        {Kind::portable, Choice::skip, true, std::nullopt, std::nullopt, std::nullopt},
        {Kind::portable, Choice::dismiss, true, std::nullopt, std::nullopt, std::nullopt},
        {Kind::portable, Choice::install, true, std::nullopt, std::nullopt, "mossgrid-1.2.0.tar.zst"},
        {Kind::systemPackage, Choice::install, true, std::nullopt, std::nullopt, "mossgrid-1.2.0.deb"},
        {Kind::buildTree, Choice::install, true, Message::notInstalled, Code::notInstalled, std::nullopt},
        {Kind::portable, Choice::install, false, Message::updateFailed, Code::cannotVerify, std::nullopt},
        {Kind::systemPackage, Choice::install, false, Message::updateFailed, Code::cannotVerify, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(row.kind) << ", choice "
                                          << static_cast<int>(row.choice) << ", key " << row.withKey);
        *user = FakeUser();
        delegate = FakeDelegate();
        fetches.clear();
        fs::remove(settingsFile());
        auto made = configuration(row.kind);
        // An empty key is the missing-key case.
        if (!row.withKey) made.publicKey.clear();
        auto session = make(made);
        session->start();
        session->check(MossGridUpdateCheck::userInitiated);
        answer(feedWith({offeredVersion}));
        ASSERT_TRUE(user->answerOffer);
        user->answerOffer(row.choice);

        EXPECT_EQ(delegate.choices, std::vector<MossGridUpdateChoice>{row.choice});
        const auto settings = MossGridUpdateSettings::load(settingsFile());
        ASSERT_TRUE(settings.ok());
        // Only skip writes skippedVersion; after the other choices the file loads with none.
        EXPECT_EQ(settings.value().skippedVersion,
                  row.choice == Choice::skip ? std::optional<std::string>(offeredVersion) : std::nullopt);
        if (row.message) {
            ASSERT_EQ(user->messages.size(), 1u);
            EXPECT_EQ(user->messages[0].message, *row.message);
        } else {
            EXPECT_TRUE(user->messages.empty());
        }
        ASSERT_EQ(delegate.aborted.size(), row.aborted ? 1u : 0u);
        if (row.aborted) {
            EXPECT_EQ(delegate.aborted[0].code, static_cast<long>(*row.aborted));
        }
        // Without a download, the only fetch is the feed's, and the session is idle with no
        // progress shown.
        if (!row.download) {
            EXPECT_EQ(fetches.size(), 1u);
            EXPECT_EQ(session->state(), State::idle);
            EXPECT_FALSE(user->progressShown);
            continue;
        }
        ASSERT_EQ(fetches.size(), 2u);
        const auto& request = fetches[1]->request;
        EXPECT_EQ(request.url, row.kind == Kind::portable
                                   ? "https://mossgrid.test/desktop/linux/mossgrid-1.2.0.tar.zst"
                                   : "https://app.mossgrid.test/desktop/linux/mossgrid_1.2.0_amd64.deb");
        // The artefact stays on its own host, which the feed put on the service's.
        EXPECT_EQ(request.host, "");
        // The artefact's declared size becomes the byte cap.
        EXPECT_EQ(request.maximumBytes, artefactSize);
        EXPECT_EQ(request.deadlineSeconds, 1800);
        // The file's name comes from the version, never from the address.
        EXPECT_EQ(request.file, folder_.path() / "cache" / *row.download);
        // The cache folder is created with owner-only permissions and no group or other bits.
        EXPECT_EQ(fs::status(folder_.path() / "cache").permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(session->state(), State::downloading);
        EXPECT_TRUE(user->progressShown);
        // Progress reports reach the user's progress display as received bytes.
        request.progress(1024, artefactSize);
        EXPECT_EQ(user->progressBytes, 1024u);
    }
}

TEST_F(MossGridUpdaterSessionTest, ADownloadThatFailsSaysWhyAndOneTheUserCancelledEndsQuietly) {
    struct Row {
        Code code;
        bool told;
    };
    // cancelled is the only code that ends without a message; the others show updateFailed with
    // the error's own description.
    for (const auto& row : {Row{Code::cancelled, false}, Row{Code::unreachable, true}, Row{Code::timedOut, true},
                            Row{Code::responseTooLarge, true}, Row{Code::redirectRefused, true}}) {
        SCOPED_TRACE(static_cast<int>(row.code));
        *user = FakeUser();
        delegate = FakeDelegate();
        fetches.clear();
        auto session = offering(MossGridInstallKind::portable);
        user->answerOffer(MossGridUpdateChoice::install);
        if (row.code == Code::cancelled) {
            // "Annuler" stops the transfer, which then finishes as cancelled.
            user->cancelProgress();
            EXPECT_TRUE(fetches.back()->cancelled);
        }
        // The finished callback reports the code, and the delegate hears it unchanged.
        answer(failure(row.code, "Pourquoi."));
        EXPECT_EQ(session->state(), State::idle);
        EXPECT_FALSE(user->progressShown);
        ASSERT_EQ(delegate.aborted.size(), 1u);
        EXPECT_EQ(delegate.aborted[0].code, static_cast<long>(row.code));
        ASSERT_EQ(user->messages.size(), row.told ? 1u : 0u);
        if (row.told) {
            EXPECT_EQ(user->messages[0].message, Message::updateFailed);
            EXPECT_EQ(user->messages[0].detail, "Pourquoi.");
        }
        // A failed download never reaches preparation.
        EXPECT_TRUE(preparations.empty());
    }
}

TEST_F(MossGridUpdaterSessionTest, ADownloadedReleaseIsPreparedAsOfferedAndAnnulerStopsThePreparation) {
    const auto made = configuration(MossGridInstallKind::portable);
    // What an interrupted earlier update left behind goes first.
    writeFile(portableStagingFolder(made.location.root) / "stale", "old");
    auto session = downloaded(MossGridInstallKind::portable);
    // The stale staging folder is removed before preparation starts.
    EXPECT_FALSE(fs::exists(portableStagingFolder(made.location.root)));
    const auto& preparation = preparations[0].preparation;
    // The download's name comes from the version; preparation also gets both versions, the kind,
    // the staging folder and the artefact entry.
    EXPECT_EQ(preparation.download, folder_.path() / "cache" / "mossgrid-1.2.0.tar.zst");
    EXPECT_EQ(preparation.offeredVersion, offeredVersion);
    EXPECT_EQ(preparation.runningVersion, runningVersion);
    EXPECT_EQ(preparation.kind, MossGridInstallKind::portable);
    EXPECT_EQ(preparation.staging, portableStagingFolder(made.location.root));
    EXPECT_EQ(preparation.artefact.size, artefactSize);

    // Steps reach the user in the order they are reported.
    preparations[0].stepStarted(MossGridReleasePreparationStep::verifying);
    preparations[0].stepStarted(MossGridReleasePreparationStep::unpacking);
    EXPECT_EQ(user->steps,
              (std::vector{MossGridReleasePreparationStep::verifying, MossGridReleasePreparationStep::unpacking}));
    EXPECT_FALSE(preparations[0].stop.stop_requested());
    // Cancelling the progress requests a stop through the token the preparation received.
    user->cancelProgress();
    EXPECT_TRUE(preparations[0].stop.stop_requested());
}

struct PreparedRow {
    MossGridInstallKind kind;
    std::optional<Code> failure;
    std::optional<Message> message;
    State after;
    bool packageHandedOver;
    bool relaunchAsked;
};

TEST_F(MossGridUpdaterSessionTest, APreparedReleaseIsRefusedOrHandedToTheRelaunchOrThePackageManager) {
    using Kind = MossGridInstallKind;
    // stopped is a cancelled preparation and ends without a message; the other failures show
    // updateFailed. On success a portable copy asks the delegate about the relaunch, and a system
    // package's download goes to the package manager, leaving the session installing until it
    // answers.
    const std::vector<PreparedRow> rows{
        {Kind::portable, Code::stopped, std::nullopt, State::idle, false, false},
        {Kind::portable, Code::hashMismatch, Message::updateFailed, State::idle, false, false},
        {Kind::portable, Code::versionMismatch, Message::updateFailed, State::idle, false, false},
        {Kind::systemPackage, Code::signatureMismatch, Message::updateFailed, State::idle, false, false},
        {Kind::portable, std::nullopt, std::nullopt, State::waitingToRelaunch, false, true},
        {Kind::systemPackage, std::nullopt, std::nullopt, State::installing, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(row.kind) << ", failure "
                                          << (row.failure ? static_cast<int>(*row.failure) : 0));
        *user = FakeUser();
        delegate = FakeDelegate();
        fetches.clear();
        preparations.clear();
        packages.clear();
        auto session = downloaded(row.kind);
        const auto file = preparations[0].preparation.download;
        ASSERT_TRUE(fs::exists(file));
        // Reports the preparation's result as the real preparation would.
        preparations[0].finished(row.failure ? MossGridResult<void>(failure(*row.failure, "Raison."))
                                             : MossGridResult<void>());
        EXPECT_EQ(session->state(), row.after);
        EXPECT_FALSE(user->progressShown);
        if (row.message) {
            ASSERT_EQ(user->messages.size(), 1u);
            EXPECT_EQ(user->messages[0].message, *row.message);
            // The detail says that the download was refused and removed, followed by the failure's
            // description.
            EXPECT_EQ(user->messages[0].detail, "Le fichier téléchargé a été refusé et supprimé : Raison.");
        } else {
            EXPECT_TRUE(user->messages.empty());
        }
        EXPECT_EQ(delegate.aborted.size(), row.failure ? 1u : 0u);
        EXPECT_EQ(packages, row.packageHandedOver ? std::vector<fs::path>{file} : std::vector<fs::path>{});
        // The download is gone unless the package manager still reads it.
        EXPECT_EQ(fs::exists(file), row.packageHandedOver);
        EXPECT_EQ(delegate.relaunchesAsked,
                  row.relaunchAsked ? std::vector<std::string>{offeredVersion} : std::vector<std::string>{});
        // A held relaunch or a pending package install launches nothing yet.
        EXPECT_TRUE(launches.empty());
    }
}

TEST_F(MossGridUpdaterSessionTest, WhatThePackageManagerMadeOfThePackageEndsTheInstallation) {
    struct Row {
        MossGridPackageInstallOutcome outcome;
        std::optional<Message> message;
        bool aborted;
    };
    // installed ends quietly, unavailable shows systemUpdates without an abort, and failed shows
    // updateFailed and aborts. In each case the package file is deleted and the session goes idle.
    for (const auto& row : {Row{MossGridPackageInstallOutcome::installed, std::nullopt, false},
                            Row{MossGridPackageInstallOutcome::unavailable, Message::systemUpdates, false},
                            Row{MossGridPackageInstallOutcome::failed, Message::updateFailed, true}}) {
        SCOPED_TRACE(static_cast<int>(row.outcome));
        *user = FakeUser();
        delegate = FakeDelegate();
        fetches.clear();
        preparations.clear();
        packages.clear();
        auto session = downloaded(MossGridInstallKind::systemPackage);
        preparations[0].finished({});
        ASSERT_EQ(packages.size(), 1u);
        // Only failed carries an error; the other outcomes pass an empty one.
        packageInstalled({row.outcome, row.aborted ? failure(Code::installFailed, "Refusé.") : MossGridError{}});
        EXPECT_EQ(session->state(), State::idle);
        EXPECT_FALSE(fs::exists(packages[0]));
        ASSERT_EQ(user->messages.size(), row.message ? 1u : 0u);
        if (row.message) {
            EXPECT_EQ(user->messages[0].message, *row.message);
        }
        EXPECT_EQ(delegate.aborted.size(), row.aborted ? 1u : 0u);
        // The relaunch comes from the replaced version file, not from here.
        EXPECT_TRUE(delegate.relaunchesAsked.empty());
    }
}

TEST_F(MossGridUpdaterSessionTest, AHeldRelaunchSwapsThePortableFolderStartsTheNewVersionAndQuits) {
    const auto made = configuration(MossGridInstallKind::portable);
    // The running copy's version file shows which folder ends up where after the swap.
    writeFile(made.location.root / "share" / "mossgrid" / "version", std::string(runningVersion) + "\n");
    auto session = downloaded(MossGridInstallKind::portable);
    // The staged release that the swap puts in the root.
    writeFile(portableStagingFolder(made.location.root) / "share" / "mossgrid" / "version",
              std::string(offeredVersion) + "\n");
    // postponeRelaunch is true, so nothing is swapped or launched until install is called.
    preparations[0].finished({});
    ASSERT_EQ(session->state(), State::waitingToRelaunch);
    ASSERT_TRUE(delegate.install);
    EXPECT_TRUE(launches.empty());

    // After install the root holds the staged version and the previous folder holds the old one.
    // Then root/bin/mossgrid is launched with the configured arguments, its pid is reported, and
    // the session quits.
    delegate.install();
    EXPECT_EQ(readFile(made.location.versionFile), std::string(offeredVersion) + "\n");
    EXPECT_EQ(readFile(portablePreviousFolder(made.location.root) / "share" / "mossgrid" / "version"),
              std::string(runningVersion) + "\n");
    EXPECT_EQ(launches, std::vector<fs::path>{made.location.root / "bin" / "mossgrid"});
    EXPECT_EQ(launchedArguments, (std::vector<std::string>{"--un", "--deux"}));
    EXPECT_EQ(relaunchedPid, GPid(4242));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(session->state(), State::idle);

    // A continuation kept after the relaunch does nothing more.
    delegate.install();
    EXPECT_EQ(launches.size(), 1u);
    EXPECT_EQ(quits, 1);
}

TEST_F(MossGridUpdaterSessionTest, ARelaunchThatCannotSwapOrStartStopsWithoutQuitting) {
    for (const bool swapFails : {true, false}) {
        SCOPED_TRACE(swapFails ? "swap" : "launch");
        *user = FakeUser();
        delegate = FakeDelegate();
        delegate.postponeRelaunch = false;
        fetches.clear();
        preparations.clear();
        launches.clear();
        const auto made = configuration(MossGridInstallKind::portable);
        // Clears what an earlier row left, so each row starts from a root holding only the running
        // version.
        fs::remove_all(made.location.root);
        fs::remove_all(portablePreviousFolder(made.location.root));
        writeFile(made.location.versionFile, std::string(runningVersion) + "\n");
        // Only the launch row makes the launch fail.
        launchFailure = swapFails ? std::nullopt : std::optional(failure(Code::relaunchFailed, "Ne démarre pas."));
        auto session = downloaded(MossGridInstallKind::portable);
        // Only the launch row writes a staged release, and without it the swap fails.
        if (!swapFails)
            writeFile(portableStagingFolder(made.location.root) / "share" / "mossgrid" / "version", "1.2.0\n");
        // Without a postponement the relaunch runs at once.
        preparations[0].finished({});
        EXPECT_EQ(session->state(), State::idle);
        ASSERT_EQ(user->messages.size(), 1u);
        EXPECT_EQ(user->messages[0].message, Message::updateFailed);
        ASSERT_EQ(delegate.aborted.size(), 1u);
        EXPECT_EQ(delegate.aborted[0].code, static_cast<long>(swapFails ? Code::swapFailed : Code::relaunchFailed));
        // A failed swap launches nothing and a failed launch was tried once; neither quits nor
        // reports a pid.
        EXPECT_EQ(launches.size(), swapFails ? 0u : 1u);
        EXPECT_EQ(quits, 0);
        EXPECT_FALSE(relaunchedPid);
        // A failed swap leaves the running folder where it was.
        if (swapFails) {
            EXPECT_EQ(readFile(made.location.versionFile), std::string(runningVersion) + "\n");
        }
    }
}

TEST_F(MossGridUpdaterSessionTest, OnlyTheSystemPackageWatchesItsVersionFile) {
    for (const auto kind :
         {MossGridInstallKind::portable, MossGridInstallKind::systemPackage, MossGridInstallKind::buildTree}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Only a system package watches its version file.
        EXPECT_EQ(make(configuration(kind))->watchesVersionFile(), kind == MossGridInstallKind::systemPackage);
    }
}

TEST_F(MossGridUpdaterSessionTest, OnlyANewerInstalledVersionAsksForARelaunchAndOnlyOnce) {
    const auto made = configuration(MossGridInstallKind::systemPackage);
    auto session = started(MossGridInstallKind::systemPackage);
    // Older, equal, shorter, unparsable and empty versions ask for nothing; "1.1" against the
    // running "1.1.0" is not newer.
    for (const std::string version : {"1.0.9", runningVersion, "1.1", "pas une version", ""}) {
        SCOPED_TRACE(version);
        writeVersionFile(made, version);
        session->versionFileChanged();
        EXPECT_TRUE(delegate.relaunchesAsked.empty());
        EXPECT_EQ(session->state(), State::idle);
    }
    // A missing file asks for nothing either.
    fs::remove(made.location.versionFile);
    session->versionFileChanged();
    EXPECT_TRUE(delegate.relaunchesAsked.empty());

    writeVersionFile(made, "1.3.0");
    session->versionFileChanged();
    // A second notice of the same version does not ask again.
    session->versionFileChanged();
    EXPECT_EQ(delegate.relaunchesAsked, std::vector<std::string>{"1.3.0"});
    EXPECT_EQ(session->state(), State::waitingToRelaunch);
    // A still newer version asks again, and its continuation replaces the held one.
    writeVersionFile(made, "1.4.0");
    session->versionFileChanged();
    EXPECT_EQ(delegate.relaunchesAsked, (std::vector<std::string>{"1.3.0", "1.4.0"}));

    // The held continuation launches root/bin/mossgrid and quits.
    delegate.install();
    EXPECT_EQ(launches, std::vector<fs::path>{made.location.root / "bin" / "mossgrid"});
    EXPECT_EQ(quits, 1);
}

TEST_F(MossGridUpdaterSessionTest, ANewerInstalledVersionWinsOverWhateverTheSessionWasDoing) {
    enum class Doing { checking, offering, downloading, preparing };
    for (const auto doing : {Doing::checking, Doing::offering, Doing::downloading, Doing::preparing}) {
        SCOPED_TRACE(static_cast<int>(doing));
        *user = FakeUser();
        delegate = FakeDelegate();
        fetches.clear();
        preparations.clear();
        packages.clear();
        const auto made = configuration(MossGridInstallKind::systemPackage);
        std::shared_ptr<MossGridUpdaterSession> session;
        std::optional<std::optional<MossGridRelease>> probed;
        // Puts the session into one busy state before the version file changes.
        switch (doing) {
        case Doing::checking:
            session = started(MossGridInstallKind::systemPackage);
            session->check(MossGridUpdateCheck::informationOnly,
                           [&](std::optional<MossGridRelease> release) { probed = std::move(release); });
            break;
        case Doing::offering:
            session = offering(MossGridInstallKind::systemPackage);
            break;
        case Doing::downloading:
            session = offering(MossGridInstallKind::systemPackage);
            user->answerOffer(MossGridUpdateChoice::install);
            break;
        case Doing::preparing:
            session = downloaded(MossGridInstallKind::systemPackage);
            break;
        }
        writeVersionFile(made, "1.3.0");
        // A newer installed version moves any of these states to waitingToRelaunch and asks for
        // the relaunch.
        session->versionFileChanged();
        ASSERT_EQ(session->state(), State::waitingToRelaunch);
        EXPECT_EQ(delegate.relaunchesAsked, std::vector<std::string>{"1.3.0"});

        // What was under way ends without a word and without undoing the held relaunch.
        switch (doing) {
        case Doing::checking:
            // The late feed answer reaches the probe as no release and offers nothing.
            answer(feedWith({offeredVersion}));
            ASSERT_TRUE(probed);
            EXPECT_FALSE(*probed);
            EXPECT_TRUE(user->offers.empty());
            break;
        case Doing::offering:
            // Answering the old offer after the change starts no download.
            user->answerOffer(MossGridUpdateChoice::install);
            EXPECT_EQ(fetches.size(), 1u);
            break;
        case Doing::downloading:
            // The download is pointless now.
            EXPECT_TRUE(fetches.back()->cancelled);
            // The cancelled fetch finishing closes the progress without a message.
            answer(failure(Code::cancelled, "Le téléchargement a été annulé."));
            EXPECT_FALSE(user->progressShown);
            break;
        case Doing::preparing: {
            const auto file = preparations[0].preparation.download;
            // The preparation's success deletes the download without handing it to the package
            // manager.
            preparations[0].finished({});
            EXPECT_FALSE(fs::exists(file));
            EXPECT_TRUE(packages.empty());
            break;
        }
        }
        EXPECT_EQ(session->state(), State::waitingToRelaunch);
        EXPECT_TRUE(user->messages.empty());
        EXPECT_TRUE(delegate.aborted.empty());
    }
}

} // namespace
} // namespace mossgrid::test
