#pragma once

#include "support/MossGridError.h"
#include "updates/MossGridInstallLocation.h"
#include "updates/MossGridReleaseFeed.h"
#include "updates/MossGridUpdateArtefact.h"
#include "updates/MossGridUpdateFramework.h"
#include "updates/MossGridUpdateSettings.h"

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace mossgrid {

// One GET of the feed or of an artefact: https only, on `host` (empty: the address's own), with
// redirects only to https on that host, a body limit and an overall deadline.
struct MossGridUpdateFetchRequest {
    std::string url;
    std::string host;
    std::uint64_t maximumBytes = 0;
    // The whole transfer, redirects included; none when zero.
    double deadlineSeconds = 0;
    // When set, the body goes there (created owner-only, replaced if present) and the result's
    // text stays empty; a failed transfer removes the file.
    std::optional<std::filesystem::path> file;
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
    // Runs exactly once, on the main thread, unless the fetch is destroyed first.
    std::function<void(MossGridResult<std::string>)> finished;
};

// A fetch under way; cancelling it makes it finish with the code `cancelled`.
class MossGridUpdateFetch {
public:
    virtual ~MossGridUpdateFetch() = default;
    virtual void cancel() = 0;
};

// The messages the updater shows, each with one button; the toolkit gives each its title.
enum class MossGridUpdaterMessage { upToDate, checkFailed, updateFailed, notInstalled, systemUpdates };

// The user's side of the updater: the offer, its messages and the download's progress, all
// modal on the main window. The toolkit layer implements it with its dialogs.
class MossGridUpdaterUser {
public:
    virtual ~MossGridUpdaterUser() = default;
    // The offer and its three choices; `answered` runs exactly once.
    virtual void showOffer(const MossGridRelease& release, const std::string& runningVersion,
                           std::function<void(MossGridUpdateChoice)> answered) = 0;
    virtual void showMessage(MossGridUpdaterMessage message, const std::string& detail) = 0;
    // The download's progress with "Annuler", which runs `cancel`, until closeProgress().
    virtual void showProgress(const std::string& version, std::uint64_t total, std::function<void()> cancel) = 0;
    virtual void updateProgress(std::uint64_t received) = 0;
    // After the download: the step of the checks now running, in place of the byte count.
    virtual void showProgressStep(MossGridReleasePreparationStep step) = 0;
    virtual void closeProgress() = 0;
};

// What the system's package manager made of a package handed to it.
enum class MossGridPackageInstallOutcome {
    installed,
    // No package manager answers: the system's own updates will bring the version.
    unavailable,
    failed,
};
struct MossGridPackageInstallResult {
    MossGridPackageInstallOutcome outcome = MossGridPackageInstallOutcome::failed;
    MossGridError error; // for failed
};

// The updater's session: its states and what it decides on a check, an offer, the user's
// choice, a download, the checks of a release, an installation, a replaced version file and a
// relaunch. Everything it reaches outside (the network, the user, the worker, the package
// manager, the new process, the clock) is injected; all calls on the main thread.
class MossGridUpdaterSession : public std::enable_shared_from_this<MossGridUpdaterSession> {
public:
    enum class State { idle, checking, offering, downloading, installing, waitingToRelaunch };

    static constexpr std::uint64_t maximumFeedBytes = 1024 * 1024;

    struct Configuration {
        // https://<service host><feed path>
        std::string feedUrl;
        std::string serviceHost;
        // minisign public key ("RW…"); empty when this build cannot verify releases.
        std::string publicKey;
        std::string runningVersion;
        MossGridInstallLocation location;
        std::filesystem::path settingsFile;
        // Where artefacts are downloaded.
        std::filesystem::path cacheFolder;
        // What the new version is started with.
        std::vector<std::string> relaunchArguments;
        // How long a whole check (the feed) and a whole download may take, however the server
        // paces its bytes.
        double checkDeadlineSeconds = 120;
        double downloadDeadlineSeconds = 30 * 60;
    };

    struct Dependencies {
        std::function<std::shared_ptr<MossGridUpdateFetch>(MossGridUpdateFetchRequest)> fetch;
        std::shared_ptr<MossGridUpdaterUser> user;
        // Verifies and unpacks a downloaded release away from the main thread (prepareRelease);
        // `stepStarted` and `finished` run on the main thread.
        std::function<void(MossGridReleasePreparation, std::stop_token,
                           std::function<void(MossGridReleasePreparationStep)> stepStarted,
                           std::function<void(MossGridResult<void>)> finished)>
            prepare;
        // Hands a verified package to the system's package manager; `finished` runs once.
        std::function<void(const std::filesystem::path& package,
                           std::function<void(MossGridPackageInstallResult)> finished)>
            installPackage;
        // Starts the new version's executable with the arguments.
        std::function<MossGridResult<GPid>(const std::filesystem::path& executable,
                                           const std::vector<std::string>& arguments)>
            launch;
        // Told the new process's id once it started; may be empty.
        std::function<void(GPid)> relaunched;
        // The application's own quit, once the new version started; the pages already agreed.
        std::function<void()> quit;
        std::function<std::chrono::system_clock::time_point()> now;
    };

    static std::shared_ptr<MossGridUpdaterSession> create(Configuration configuration, Dependencies dependencies,
                                                          MossGridUpdaterDelegate& delegate);
    ~MossGridUpdaterSession();
    MossGridUpdaterSession(const MossGridUpdaterSession&) = delete;
    MossGridUpdaterSession& operator=(const MossGridUpdaterSession&) = delete;

    // Reads the settings; only the first call does anything. Returns whether it started now.
    bool start();
    bool started() const { return started_; }
    State state() const { return state_; }
    bool busy() const { return state_ != State::idle; }
    // "vérifier automatiquement"
    bool automaticChecks() const { return settings_.automaticChecks; }
    const MossGridUpdateSettings& settings() const { return settings_; }

    // A check of the feed. An information-only check answers `probed` with the newest release
    // that the delegate lets through, and offers nothing; every other check answers it with
    // nothing.
    void check(MossGridUpdateCheck kind, std::function<void(std::optional<MossGridRelease>)> probed = nullptr);
    // The daily background check, when it is on, due and nothing else runs.
    void checkWhenDue();
    // The system's package manager updates this copy by replacing its installed version file,
    // which is then watched.
    bool watchesVersionFile() const;
    // The installed version file was written: a newer version than the running one relaunches.
    void versionFileChanged();

private:
    MossGridUpdaterSession(Configuration configuration, Dependencies dependencies, MossGridUpdaterDelegate& delegate)
        : configuration_(std::move(configuration)), dependencies_(std::move(dependencies)), delegate_(delegate) {}

    void saveSettings();
    void feedArrived(MossGridUpdateCheck kind, MossGridResult<std::string> body,
                     const std::function<void(std::optional<MossGridRelease>)>& probed);
    void checkFailed(MossGridUpdateCheck kind, const MossGridError& error);
    void offer(const MossGridRelease& release);
    void chosen(MossGridUpdateChoice choice, const MossGridRelease& release);
    void download(const MossGridRelease& release);
    void cancelDownload();
    void downloaded(const MossGridRelease& release, const std::filesystem::path& file,
                    MossGridResult<std::string> result);
    void preparationStepStarted(MossGridReleasePreparationStep step);
    void prepared(const MossGridRelease& release, const std::filesystem::path& file, MossGridResult<void> result);
    void packageInstalled(MossGridPackageInstallResult result);
    void closeProgress();
    void holdRelaunch(const std::string& version);
    void installAndRelaunch();
    void stop(const MossGridError& error, MossGridUpdaterMessage message);
    // Every change is told to the delegate: what the menu offers follows it.
    void setState(State next);

    Configuration configuration_;
    Dependencies dependencies_;
    MossGridUpdaterDelegate& delegate_;
    MossGridUpdateSettings settings_;
    State state_ = State::idle;
    bool started_ = false;
    bool progressShown_ = false;
    std::shared_ptr<MossGridUpdateFetch> fetch_;
    // The version a relaunch was asked for, so that one replacement asks once.
    std::string relaunchVersion_;
    // Stops the preparation (the checks and the unpacking) under way.
    std::stop_source preparation_;
};

} // namespace mossgrid
