/*
 * Runs the application's self-update on Linux as one state machine: a check fetches the release
 * feed, the newest newer release is offered in a dialog, and an accepted one is downloaded into
 * the cache folder. It is then verified and unpacked on a worker thread, and finally installed
 * through the package system or swapped in as a portable folder before a relaunch.
 * MossGridLinuxUpdater only forwards to a shared MossGridUpdaterSession; delayed callbacks (timer,
 * transfers, dialogs, worker, file monitor) hold the session weakly and do nothing once it is
 * gone. Each state change reaches the delegate, and for system packages a watched version file can
 * move any state straight to waiting for a relaunch.
 */
#include "MossGridLinuxUpdater.h"

#include "MossGridGtk.h"
#include "MossGridPackageKit.h"
#include "MossGridUpdateDialogs.h"
#include "MossGridUpdateRelaunch.h"
#include "MossGridUpdateTransfer.h"

#include "MossGridBuildConfig.h"
#include "support/MossGridBundle.h"
#include "support/MossGridMainQueue.h"
#include "support/MossGridSerialQueue.h"
#include "updates/MossGridMinisign.h"
#include "updates/MossGridUpdateArtefact.h"
#include "updates/MossGridUpdateSettings.h"

#include <glib/gstdio.h>

#include <chrono>
#include <fstream>
#include <utility>

namespace mossgrid {

// Everything the updater does, held by the updater alone; delayed work holds it weakly.
class MossGridUpdaterSession : public std::enable_shared_from_this<MossGridUpdaterSession> {
public:
    using Configuration = MossGridLinuxUpdater::Configuration;

    // busy() counts every state but idle, so no check starts while one of the others holds.
    enum class State { idle, checking, offering, downloading, installing, waitingToRelaunch };

    // The delegate is held by reference and has to outlive the session.
    MossGridUpdaterSession(Configuration configuration, MossGridUpdaterDelegate& delegate)
        : configuration_(std::move(configuration)), delegate_(delegate) {}

    // Removing the timer source also deletes the weak pointer it owns; the cancel and the stop
    // request end the download and the preparation instead of letting them run on after the
    // session.
    ~MossGridUpdaterSession() {
        if (dailyTimer_) g_source_remove(dailyTimer_);
        if (transfer_) transfer_->cancel();
        // The worker finishes its step quickly, then its queue ends with this session.
        preparation_.request_stop();
    }

    void start();
    bool automaticChecks() const { return settings_.automaticChecks; }
    bool busy() const { return state_ != State::idle; }
    bool started() const { return started_; }
    // probed hears of a release only for an information-only check; it gets nothing when the
    // session is not started or is busy, a refusal comes, the feed fails or no newer release
    // exists.
    void check(MossGridUpdateCheck kind, std::function<void(std::optional<MossGridRelease>)> probed = nullptr);

private:
    // Null when no parent window is configured; the dialogs then have no parent.
    GtkWindow* parent() const { return configuration_.parentWindow ? configuration_.parentWindow() : nullptr; }
    void saveSettings();
    void checkWhenDue();
    void feedArrived(MossGridUpdateCheck kind, MossGridResult<std::string> body,
                     const std::function<void(std::optional<MossGridRelease>)>& probed);
    void checkFailed(MossGridUpdateCheck kind, const MossGridError& error);
    void offer(const MossGridRelease& release);
    void chosen(MossGridUpdateChoice choice, const MossGridRelease& release);
    void download(const MossGridRelease& release);
    void downloaded(const MossGridRelease& release, const std::filesystem::path& file,
                    MossGridResult<std::string> result);
    void preparationStepStarted(MossGridReleasePreparationStep step);
    void prepared(const MossGridRelease& release, const std::filesystem::path& file, MossGridResult<void> result);
    void cancelDownload();
    MossGridSerialQueue& worker();
    void installPackage(const std::filesystem::path& file);
    void holdRelaunch(const std::string& version);
    void installAndRelaunch();
    void watchVersionFile();
    void versionFileChanged();
    void stop(const MossGridError& error, const char* title);
    // Every change is told to the delegate: what the menu offers follows it.
    void setState(State next);

    Configuration configuration_;
    MossGridUpdaterDelegate& delegate_;
    MossGridUpdateSettings settings_;
    State state_ = State::idle;
    bool started_ = false;
    guint dailyTimer_ = 0;
    MossGridObject<SoupSession> soup_;
    std::shared_ptr<MossGridUpdateTransfer> transfer_;
    std::unique_ptr<updateDialogs::ProgressDialog> progress_;
    MossGridObject<GFileMonitor> versionMonitor_;
    MossGridSignalConnection versionMonitorConnection_;
    // The version a relaunch was asked for, so that one replacement asks once.
    std::string relaunchVersion_;
    // Stops the preparation (the checks and the unpacking) under way.
    std::stop_source preparation_;
    // Where a downloaded release is checked and unpacked, away from the user interface; made on
    // first use, and last here so that it ends first.
    std::unique_ptr<MossGridSerialQueue> worker_;
};

namespace {

bool userInitiated(MossGridUpdateCheck kind) { return kind == MossGridUpdateCheck::userInitiated; }

// Yields the file's first line, or nothing when the file cannot be opened or is empty.
std::optional<std::string> readVersionFile(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line)) return std::nullopt;
    return line;
}

} // namespace

// An unchanged state is not reported, so repeated calls with the same state notify once.
void MossGridUpdaterSession::setState(State next) {
    if (state_ == next) return;
    state_ = next;
    delegate_.updaterStateChanged();
}

// Runs once; the delegate is told even though the state stays idle, because started() changes what
// canCheckForUpdates returns.
void MossGridUpdaterSession::start() {
    if (started_) return;
    started_ = true;
    delegate_.updaterStateChanged();
    auto loaded = MossGridUpdateSettings::load(configuration_.settingsFile);
    // Unreadable settings are logged and the defaults kept, so updating still works.
    if (loaded)
        settings_ = std::move(loaded.value());
    else
        g_warning("The update settings could not be read, the defaults apply: %s", loaded.error().description.c_str());
    soup_ = makeUpdateSession(configuration_.runningVersion);
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // The timer only polls; checkWhenDue decides whether a background check is due, so the poll
    // interval is not the check interval.
    dailyTimer_ = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, configuration_.dailyCheckPollSeconds,
        [](gpointer data) noexcept -> gboolean {
            // The heap weak pointer belongs to the source and is deleted by the destroy notify
            // below when the destructor removes the source.
            if (auto self = static_cast<std::weak_ptr<MossGridUpdaterSession>*>(data)->lock()) self->checkWhenDue();
            return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<MossGridUpdaterSession>(weak),
        [](gpointer data) noexcept { delete static_cast<std::weak_ptr<MossGridUpdaterSession>*>(data); });
    // Only a system-package install is replaced from outside, so only it watches the installed
    // version file.
    if (configuration_.location.kind == MossGridInstallKind::systemPackage) watchVersionFile();
}

void MossGridUpdaterSession::saveSettings() {
    // A save failure is only logged; the settings in memory stay in effect for this run.
    if (auto saved = settings_.save(configuration_.settingsFile); !saved)
        g_warning("The update settings could not be saved: %s", saved.error().description.c_str());
}

void MossGridUpdaterSession::checkWhenDue() {
    // Nothing starts while automatic checks are off or another step is under way.
    if (!settings_.automaticChecks || busy()) return;
    if (!settings_.backgroundCheckDue(configuration_.now())) return;
    check(MossGridUpdateCheck::background);
}

void MossGridUpdaterSession::check(MossGridUpdateCheck kind,
                                   std::function<void(std::optional<MossGridRelease>)> probed) {
    // Captures probed by reference; it is used only before check returns.
    auto answerProbe = [&probed] {
        if (probed) probed(std::nullopt);
    };
    // A probe made before start or during another step is answered at once with nothing.
    if (!started_ || busy()) {
        answerProbe();
        return;
    }
    // A refusal always reaches the delegate and is shown only to a user who asked.
    if (auto refusal = delegate_.mayBeginCheck(kind)) {
        delegate_.updateAborted(*refusal);
        if (userInitiated(kind))
            updateDialogs::showMessage(parent(), updateDialogs::checkFailedTitle, refusal->description);
        answerProbe();
        return;
    }
    setState(State::checking);
    // The background check time is saved when the check begins, not when it succeeds, so a failing
    // feed is not retried before the next due time.
    if (kind == MossGridUpdateCheck::background) {
        settings_.lastBackgroundCheck = configuration_.now();
        saveSettings();
    }
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // The feed is fetched into memory (no file), capped at maximumFeedBytes and held to the
    // service host; probed is copied into the callback so it outlives this call.
    transfer_ =
        MossGridUpdateTransfer::start(soup_.get(), {.url = configuration_.feedUrl,
                                                    .host = configuration_.serviceHost,
                                                    .maximumBytes = MossGridLinuxUpdater::maximumFeedBytes,
                                                    .deadlineSeconds = configuration_.checkDeadlineSeconds,
                                                    .file = std::nullopt,
                                                    .progress = nullptr,
                                                    .finished = [weak, kind, probed](MossGridResult<std::string> body) {
                                                        if (auto self = weak.lock())
                                                            self->feedArrived(kind, std::move(body), probed);
                                                    }});
}

void MossGridUpdaterSession::feedArrived(MossGridUpdateCheck kind, MossGridResult<std::string> body,
                                         const std::function<void(std::optional<MossGridRelease>)>& probed) {
    // Dropped first: the finished transfer must not be cancelled later.
    transfer_.reset();
    auto answerProbe = [&probed](std::optional<MossGridRelease> release) {
        if (probed) probed(std::move(release));
    };
    // The installed version changed while the feed was on its way: that relaunch wins.
    if (state_ == State::waitingToRelaunch) {
        answerProbe(std::nullopt);
        return;
    }
    // From here every branch leaves the session idle unless offer moves it on.
    setState(State::idle);
    if (!body) {
        checkFailed(kind, body.error());
        answerProbe(std::nullopt);
        return;
    }
    // Release addresses are checked against the service host.
    auto releases = parseReleaseFeed(body.value(), configuration_.serviceHost);
    if (!releases) {
        checkFailed(kind, releases.error());
        answerProbe(std::nullopt);
        return;
    }
    // Compares with the running version and this install kind; nothing when no newer release
    // applies.
    auto newest = newestReleaseAfter(releases.value(), configuration_.runningVersion, configuration_.location.kind);
    if (!newest) {
        if (userInitiated(kind))
            updateDialogs::showMessage(parent(), updateDialogs::upToDateTitle,
                                       "La version " + configuration_.runningVersion +
                                           " est la plus récente qui soit publiée.");
        answerProbe(std::nullopt);
        return;
    }
    // The version the user chose to skip comes back only when the user asks.
    if (kind == MossGridUpdateCheck::background && settings_.skippedVersion == newest->version) {
        g_debug("Update %s is skipped by the user", newest->version.c_str());
        // No probe is answered here: background checks pass none.
        return;
    }
    // The delegate can still refuse the version found; it is then told why, and nothing is shown.
    if (auto refusal = delegate_.mayProceedWithUpdate({newest->version}, kind)) {
        delegate_.updateAborted(*refusal);
        answerProbe(std::nullopt);
        return;
    }
    // An information-only check hands the release back and stays idle, with no dialog.
    if (kind == MossGridUpdateCheck::informationOnly) {
        answerProbe(std::move(newest));
        return;
    }
    offer(*newest);
}

void MossGridUpdaterSession::checkFailed(MossGridUpdateCheck kind, const MossGridError& error) {
    g_debug("The update check failed: %s", error.description.c_str());
    // The delegate hears of each failed check, whatever its kind.
    delegate_.updateAborted(error);
    // Only the user who asked hears about it; a background check fails quietly.
    if (userInitiated(kind)) updateDialogs::showMessage(parent(), updateDialogs::checkFailedTitle, error.description);
}

void MossGridUpdaterSession::offer(const MossGridRelease& release) {
    // The state stays offering while the dialog is shown, so no other check starts.
    setState(State::offering);
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // The release is copied into the callback because the dialog answers after this call returns.
    updateDialogs::showOffer(parent(), release, configuration_.runningVersion,
                             [weak, release](MossGridUpdateChoice choice) {
                                 if (auto self = weak.lock()) self->chosen(choice, release);
                             });
}

void MossGridUpdaterSession::chosen(MossGridUpdateChoice choice, const MossGridRelease& release) {
    // A relaunch for a newer installed version was asked for while the offer was shown.
    const bool relaunchPending = state_ == State::waitingToRelaunch;
    // A pending relaunch keeps its state; otherwise the answered offer returns the session to
    // idle.
    if (!relaunchPending) setState(State::idle);
    // A skip is saved at once, so later background checks stay quiet about this version.
    if (choice == MossGridUpdateChoice::skip) {
        settings_.skippedVersion = release.version;
        saveSettings();
    }
    // The delegate hears the choice even when a relaunch is pending.
    delegate_.userMadeChoice(choice, {release.version}, MossGridUpdateStage::notDownloaded);
    if (choice != MossGridUpdateChoice::install || relaunchPending) return;
    // A build tree has nothing to replace, so an install choice ends with an explanation.
    if (configuration_.location.kind == MossGridInstallKind::buildTree) {
        stop(updaterError(MossGridUpdaterErrorCode::notInstalled,
                          "Elle s’exécute depuis son dossier de compilation. Installez le paquet Debian ou le dossier "
                          "portable de MossGrid pour recevoir ses mises à jour."),
             updateDialogs::notInstalledTitle);
        return;
    }
    download(release);
}

void MossGridUpdaterSession::download(const MossGridRelease& release) {
    // Checked before anything is downloaded: without a parseable key no artefact could be
    // verified.
    if (configuration_.publicKey.empty() || !parseMinisignPublicKey(configuration_.publicKey)) {
        stop(updaterError(MossGridUpdaterErrorCode::cannotVerify,
                          "Cette version de MossGrid a été compilée sans clé de signature : elle ne peut pas vérifier "
                          "les mises à jour, et n’en installe donc aucune."),
             updateDialogs::updateFailedTitle);
        return;
    }
    const auto& artefact = release.artefacts.at(configuration_.location.kind);
    // Creates the cache folder for the user alone; an existing folder is left as it is.
    g_mkdir_with_parents(configuration_.cacheFolder.c_str(), 0700);
    // The file's name comes from the checked version, never from the address.
    const bool portable = configuration_.location.kind == MossGridInstallKind::portable;
    // For example, version 2.1.0 gives mossgrid-2.1.0.tar.zst for a portable install and
    // mossgrid-2.1.0.deb otherwise, inside the cache folder.
    const auto file = configuration_.cacheFolder / ("mossgrid-" + release.version + (portable ? ".tar.zst" : ".deb"));
    setState(State::downloading);
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // The dialog shows progress against the announced size; its cancel goes through
    // cancelDownload.
    progress_ = std::make_unique<updateDialogs::ProgressDialog>(parent(), release.version, artefact.size, [weak] {
        if (auto self = weak.lock()) self->cancelDownload();
    });
    // The feed put the artefact on the service host or a subdomain of it; it stays on that host.
    transfer_ =
        MossGridUpdateTransfer::start(soup_.get(), {.url = artefact.url,
                                                    .host = {},
                                                    .maximumBytes = artefact.size,
                                                    .deadlineSeconds = configuration_.downloadDeadlineSeconds,
                                                    .file = file,
                                                    .progress =
                                                        [weak](std::uint64_t received, std::optional<std::uint64_t>) {
                                                            // The dialog may already be gone, so progress is
                                                            // dropped while progress_ is empty.
                                                            if (auto self = weak.lock(); self && self->progress_)
                                                                self->progress_->update(received);
                                                        },
                                                    .finished =
                                                        [weak, release, file](MossGridResult<std::string> result) {
                                                            if (auto self = weak.lock())
                                                                self->downloaded(release, file, std::move(result));
                                                        }});
}

void MossGridUpdaterSession::cancelDownload() {
    // "Annuler" stops whatever runs: the transfer, or the checks and unpacking after it.
    if (transfer_)
        transfer_->cancel();
    else
        preparation_.request_stop();
}

MossGridSerialQueue& MossGridUpdaterSession::worker() {
    // Made on the first preparation and kept for later ones.
    if (!worker_) worker_ = std::make_unique<MossGridSerialQueue>("fr.mossgrid.MossGrid.updates");
    return *worker_;
}

void MossGridUpdaterSession::downloaded(const MossGridRelease& release, const std::filesystem::path& file,
                                        MossGridResult<std::string> result) {
    // Dropped first, so that a cancel from here on stops the preparation instead.
    transfer_.reset();
    // Stopped for a relaunch into a newer installed version: nothing more to do or tell.
    if (state_ == State::waitingToRelaunch) {
        progress_.reset();
        return;
    }
    if (!result) {
        progress_.reset();
        // A cancelled download returns to idle without a dialog; the delegate is still told.
        if (result.error().code == static_cast<long>(MossGridUpdaterErrorCode::cancelled)) {
            setState(State::idle);
            delegate_.updateAborted(result.error());
            return;
        }
        stop(result.error(), updateDialogs::updateFailedTitle);
        return;
    }
    const bool portable = configuration_.location.kind == MossGridInstallKind::portable;
    const auto staging = updateRelaunch::stagingFolder(configuration_.location.root);
    // A portable update unpacks into the staging folder, so leftovers there are cleared before the
    // preparation; a failure to clear is ignored.
    if (portable) {
        std::error_code failure;
        // What an interrupted earlier update left behind.
        std::filesystem::remove_all(staging, failure);
    }
    // Installing from here on, so a version-file change during the checks is noticed by prepared.
    setState(State::installing);
    // Nothing downloaded runs, is unpacked or is handed over before its size, hash and signature
    // matched, and before it proved to be the offered version. A release is tens of megabytes:
    // the work runs on the worker, and the progress dialog, with its "Annuler", stays live.
    MossGridReleasePreparation preparation{.download = file,
                                           .artefact = release.artefacts.at(configuration_.location.kind),
                                           .offeredVersion = release.version,
                                           .runningVersion = configuration_.runningVersion,
                                           .key = parseMinisignPublicKey(configuration_.publicKey).value(),
                                           .kind = configuration_.location.kind,
                                           .staging = staging};
    // A fresh stop source for each preparation: an earlier stop request would otherwise stop this
    // one at once.
    preparation_ = std::stop_source();
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // Everything the task needs is captured by value; it runs on the worker thread and reaches the
    // session only through posts to the main queue.
    worker().async([preparation = std::move(preparation), stop = preparation_.get_token(), weak, release, file,
                    heldForTesting = configuration_.preparationStepForTesting] {
        // Each step is posted to the main queue for the dialog, then the test hook runs on the
        // worker thread, where it can hold the preparation at that step.
        auto result = prepareRelease(preparation, stop, [&](MossGridReleasePreparationStep step) {
            dispatchToMainQueue([weak, step] {
                if (auto self = weak.lock()) self->preparationStepStarted(step);
            });
            if (heldForTesting) heldForTesting(step);
        });
        // mutable so that the result can be moved into prepared.
        dispatchToMainQueue([weak, release, file, result = std::move(result)]() mutable {
            if (auto self = weak.lock()) self->prepared(release, file, std::move(result));
        });
    });
}

void MossGridUpdaterSession::preparationStepStarted(MossGridReleasePreparationStep step) {
    // The dialog may already have been closed.
    if (!progress_) return;
    // Any step other than verifying is shown as unpacking.
    progress_->showStep(step == MossGridReleasePreparationStep::verifying ? updateDialogs::verifyingText
                                                                          : updateDialogs::unpackingText);
}

void MossGridUpdaterSession::prepared(const MossGridRelease& release, const std::filesystem::path& file,
                                      MossGridResult<void> result) {
    // The progress dialog closes whatever the outcome.
    progress_.reset();
    const bool portable = configuration_.location.kind == MossGridInstallKind::portable;
    // A newer installed version asked for its relaunch meanwhile: this release is not needed.
    if (state_ != State::installing) {
        g_remove(file.c_str());
        std::error_code failure;
        // Staging is cleared only after a portable preparation that succeeded.
        if (portable && result)
            std::filesystem::remove_all(updateRelaunch::stagingFolder(configuration_.location.root), failure);
        return;
    }
    if (!result) {
        g_remove(file.c_str());
        // A preparation that ended on the stop request returns quietly to idle.
        if (result.error().code == static_cast<long>(MossGridUpdaterErrorCode::stopped)) {
            setState(State::idle);
            delegate_.updateAborted(result.error());
            return;
        }
        auto error = result.error();
        // Other failures are shown with a prefix saying the file was refused and deleted, which
        // g_remove above has just done.
        error.description = "Le fichier téléchargé a été refusé et supprimé : " + error.description;
        stop(error, updateDialogs::updateFailedTitle);
        return;
    }
    if (!portable) {
        // The package file is kept for the package manager and removed in installPackage's
        // callback.
        installPackage(file);
        return;
    }
    // The archive is no longer needed once unpacked into staging; the swap happens in
    // installAndRelaunch.
    g_remove(file.c_str());
    holdRelaunch(release.version);
}

void MossGridUpdaterSession::installPackage(const std::filesystem::path& file) {
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    MossGridPackageKit::installFile(file, [weak, file](MossGridPackageKit::Result result) {
        // Removed whatever the outcome, even when the session is gone.
        g_remove(file.c_str());
        auto self = weak.lock();
        if (!self) return;
        switch (result.outcome) {
        case MossGridPackageKit::Outcome::installed:
            // The package manager replaced the version file; its monitor asks for the relaunch.
            if (self->state_ == State::installing) self->setState(State::idle);
            break;
        case MossGridPackageKit::Outcome::unavailable:
            self->setState(State::idle);
            updateDialogs::showMessage(self->parent(), updateDialogs::systemUpdatesTitle,
                                       "MossGrid a été installé par le système : la nouvelle version arrivera par les "
                                       "mises à jour logicielles du système. MossGrid proposera de redémarrer dès "
                                       "qu’elle sera installée.");
            break;
        case MossGridPackageKit::Outcome::failed:
            self->stop(result.error, updateDialogs::updateFailedTitle);
            break;
        }
    });
}

void MossGridUpdaterSession::holdRelaunch(const std::string& version) {
    // Set before asking the delegate, so a check, download or preparation that finishes meanwhile
    // stands aside.
    setState(State::waitingToRelaunch);
    relaunchVersion_ = version;
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // The delegate may keep the callback and relaunch later; when it does not postpone, the
    // relaunch happens now.
    const bool postponed = delegate_.mayPostponeRelaunch({version}, [weak] {
        if (auto self = weak.lock()) self->installAndRelaunch();
    });
    if (!postponed) installAndRelaunch();
}

void MossGridUpdaterSession::installAndRelaunch() {
    // A postponed callback that arrives after the session left this state does nothing.
    if (state_ != State::waitingToRelaunch) return;
    const auto& root = configuration_.location.root;
    if (configuration_.location.kind == MossGridInstallKind::portable) {
        // The folder kept from the last swap is removed first, freeing its name for the current
        // installation.
        const auto previous = updateRelaunch::previousFolder(root);
        std::error_code failure;
        std::filesystem::remove_all(previous, failure);
        // The running folder becomes the previous one and staging takes its place; a failed swap
        // clears staging and is reported.
        if (auto swapped = swapPortableFolders(root, updateRelaunch::stagingFolder(root), previous); !swapped) {
            std::filesystem::remove_all(updateRelaunch::stagingFolder(root), failure);
            stop(swapped.error(), updateDialogs::updateFailedTitle);
            return;
        }
    }
    // The new process starts from the root's bin/mossgrid with the arguments remembered for this
    // run.
    auto pid = updateRelaunch::launch(root / "bin" / "mossgrid", configuration_.relaunchArguments);
    if (!pid) {
        stop(pid.error(), updateDialogs::updateFailedTitle);
        return;
    }
    // Idle before quitting, so the delegate hears that the session ended.
    setState(State::idle);
    if (configuration_.relaunched) configuration_.relaunched(pid.value());
    // The new process waits until this one has left the session bus.
    if (configuration_.quit) configuration_.quit();
}

void MossGridUpdaterSession::watchVersionFile() {
    const auto& versionFile = configuration_.location.versionFile;
    // The package manager replaces the file by renaming a new one over it: watch its folder.
    MossGridObject<GFile> folder = MossGridObject<GFile>::adopt(g_file_new_for_path(versionFile.parent_path().c_str()));
    GError* rawError = nullptr;
    // WATCH_MOVES reports a rename inside the folder as one RENAMED event carrying both names,
    // which the handler below relies on.
    versionMonitor_ = MossGridObject<GFileMonitor>::adopt(
        g_file_monitor_directory(folder.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &rawError));
    MossGridErrorHandle error(rawError);
    // Without the monitor, a version installed by the system asks for no relaunch; the failure is
    // logged.
    if (!versionMonitor_) {
        g_warning("The installed version file cannot be watched: %s", errorMessage(error.get()).c_str());
        return;
    }
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    const std::string name = versionFile.filename().string();
    using Changed = std::function<void(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent)>;
    versionMonitorConnection_ =
        connectSignal(versionMonitor_.get(), "changed",
                      Changed([weak, name](GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event) {
                          // Compares a file's base name with the version file's name; a missing
                          // file never matches.
                          auto named = [&name](GFile* candidate) {
                              if (!candidate) return false;
                              MossGridChars base(g_file_get_basename(candidate));
                              return base && name == base.get();
                          };
                          const bool written = event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT ||
                                               event == G_FILE_MONITOR_EVENT_CREATED ||
                                               event == G_FILE_MONITOR_EVENT_MOVED_IN;
                          // For example, a new version file written under a temporary name and
                          // renamed over the old one gives RENAMED with other naming the version
                          // file, which counts.
                          const bool renamedOver = event == G_FILE_MONITOR_EVENT_RENAMED && named(other);
                          // Any other event, or one about another file in the folder, is ignored.
                          if (!(written && named(file)) && !renamedOver) return;
                          if (auto self = weak.lock()) self->versionFileChanged();
                      }));
}

void MossGridUpdaterSession::versionFileChanged() {
    // An unreadable or empty file is ignored.
    const auto version = readVersionFile(configuration_.location.versionFile);
    if (!version) return;
    // nullopt when the versions cannot be compared, which is ignored too. Running 2.0.0 with a
    // file reading 2.1.0 asks for one relaunch; a second change to 2.1.0 matches relaunchVersion_
    // and is ignored.
    const auto order = compareVersions(*version, configuration_.runningVersion);
    // Only a newer installed version is worth a relaunch; a downgrade stays where it is.
    if (!order || *order <= 0 || *version == relaunchVersion_) return;
    // A download is pointless now; a feed check in flight ends on its own and is ignored.
    const bool downloading = state_ == State::downloading;
    // Called before the cancel, so downloaded then finds the session waiting to relaunch and
    // returns quietly.
    holdRelaunch(*version);
    if (downloading && transfer_) transfer_->cancel();
}

void MossGridUpdaterSession::stop(const MossGridError& error, const char* title) {
    // Each stop ends idle, tells the delegate and shows the error under the given title.
    setState(State::idle);
    g_debug("The update stopped: %s", error.description.c_str());
    delegate_.updateAborted(error);
    updateDialogs::showMessage(parent(), title, error.description);
}

// Joins the build's service host, feed address and key with the process's own version and install
// location.
MossGridLinuxUpdater::Configuration MossGridLinuxUpdater::Configuration::forThisProcess() {
    Configuration configuration;
    configuration.serviceHost = build::serviceHost;
    configuration.feedUrl = std::string("https://") + build::serviceHost + build::updateFeedPath;
    configuration.publicKey = build::updatePublicKey;
    // "0" when the bundle has no short version.
    configuration.runningVersion = MossGridBundle::main().shortVersion().value_or("0");
    std::error_code failure;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failure);
    // An unreadable /proc/self/exe leaves the default location.
    if (!failure) configuration.location = MossGridInstallLocation::detect(executable);
    configuration.settingsFile = MossGridUpdateSettings::defaultPath();
    // Downloads go under the user's cache folder, in mossgrid/updates.
    configuration.cacheFolder = std::filesystem::path(g_get_user_cache_dir()) / "mossgrid" / "updates";
    configuration.relaunchArguments = updateRelaunch::rememberedArguments();
    return configuration;
}

// The session is shared-owned so its callbacks can hold it through weak_from_this.
MossGridLinuxUpdater::MossGridLinuxUpdater(Configuration configuration, MossGridUpdaterDelegate& delegate)
    : session_(std::make_shared<MossGridUpdaterSession>(std::move(configuration), delegate)) {}

MossGridLinuxUpdater::~MossGridLinuxUpdater() = default;

void MossGridLinuxUpdater::start() { session_->start(); }
bool MossGridLinuxUpdater::automaticallyChecksForUpdates() const { return session_->automaticChecks(); }
bool MossGridLinuxUpdater::sessionInProgress() const { return session_->busy(); }
void MossGridLinuxUpdater::checkInBackground() { session_->check(MossGridUpdateCheck::background); }
// Allowed only after start and while no step is under way.
bool MossGridLinuxUpdater::canCheckForUpdates() const { return session_->started() && !session_->busy(); }
void MossGridLinuxUpdater::checkForUpdates() { session_->check(MossGridUpdateCheck::userInitiated); }

// No dialog is shown; answered receives the newest release or nothing.
void MossGridLinuxUpdater::probe(std::function<void(std::optional<MossGridRelease>)> answered) {
    session_->check(MossGridUpdateCheck::informationOnly, std::move(answered));
}

} // namespace mossgrid
