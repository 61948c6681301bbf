/*
 * Drives one update from the feed check to the relaunch as a state machine on the main thread:
 * check fetches the feed, feedArrived picks the newest release and offers it, chosen starts the
 * download, downloaded hands the file to a worker that checks and unpacks it, prepared installs
 * the package or holds the relaunch, and installAndRelaunch swaps folders and starts the new
 * process. state_ is shared by every step and each change is reported to the delegate. Every
 * asynchronous callback holds the session weakly, so answers arriving after it is destroyed are
 * dropped. versionFileChanged can move to waitingToRelaunch at any step, and the later steps test
 * for that state and give way.
 */
#include "updates/MossGridUpdaterSession.h"

#include "updates/MossGridMinisign.h"
#include "updates/MossGridUpdaterError.h"

#include <glib/gstdio.h>

#include <fstream>
#include <utility>

namespace mossgrid {
namespace {

bool userInitiated(MossGridUpdateCheck kind) { return kind == MossGridUpdateCheck::userInitiated; }

// Only the first line is the version; a missing or empty file gives nothing, so no relaunch is
// asked for.
std::optional<std::string> readVersionFile(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    if (!stream || !std::getline(stream, line)) return std::nullopt;
    return line;
}

} // namespace

std::shared_ptr<MossGridUpdaterSession> MossGridUpdaterSession::create(Configuration configuration,
                                                                       Dependencies dependencies,
                                                                       MossGridUpdaterDelegate& delegate) {
    // Built as a shared_ptr because every asynchronous callback takes weak_from_this, which needs
    // shared ownership.
    return std::shared_ptr<MossGridUpdaterSession>(
        new MossGridUpdaterSession(std::move(configuration), std::move(dependencies), delegate));
}

MossGridUpdaterSession::~MossGridUpdaterSession() {
    // The transfer is cancelled and the worker asked to stop; their answers then find the weak
    // pointer expired.
    if (fetch_) fetch_->cancel();
    // The worker finishes its step quickly; what it answers finds no session.
    preparation_.request_stop();
}

void MossGridUpdaterSession::setState(State next) {
    // Only a real change notifies the delegate, so the repeated setState(State::idle) calls on the
    // stop paths cause no extra refresh.
    if (state_ == next) return;
    state_ = next;
    delegate_.updaterStateChanged();
}

bool MossGridUpdaterSession::start() {
    if (started_) return false;
    started_ = true;
    // The delegate hears of the start even when the settings then fail to load.
    delegate_.updaterStateChanged();
    auto loaded = MossGridUpdateSettings::load(configuration_.settingsFile);
    // On a load error settings_ is left as it was and the session goes on; the error is only
    // logged.
    if (loaded)
        settings_ = std::move(loaded.value());
    else
        g_warning("The update settings could not be read, the defaults apply: %s", loaded.error().description.c_str());
    return true;
}

bool MossGridUpdaterSession::watchesVersionFile() const {
    // Only a system package install is watched for a new version file.
    return configuration_.location.kind == MossGridInstallKind::systemPackage;
}

void MossGridUpdaterSession::saveSettings() {
    if (auto saved = settings_.save(configuration_.settingsFile); !saved)
        g_warning("The update settings could not be saved: %s", saved.error().description.c_str());
}

void MossGridUpdaterSession::checkWhenDue() {
    // Nothing runs before start, and a check, download or installation under way is never
    // interrupted; whether a check is due is judged against the injected clock.
    if (!started_ || !settings_.automaticChecks || busy()) return;
    if (!settings_.backgroundCheckDue(dependencies_.now())) return;
    check(MossGridUpdateCheck::background);
}

void MossGridUpdaterSession::check(MossGridUpdateCheck kind,
                                   std::function<void(std::optional<MossGridRelease>)> probed) {
    // Captures probed by reference because it is only used before check returns; the fetch
    // callback takes its own copy.
    auto answerProbe = [&probed] {
        if (probed) probed(std::nullopt);
    };
    // Each early exit answers the probe with nothing, so a caller waiting on it hears back even
    // when no check starts.
    if (!started_ || busy()) {
        answerProbe();
        return;
    }
    // A refusal reaches the delegate as an abort; only a user-initiated check also shows it to the
    // user.
    if (auto refusal = delegate_.mayBeginCheck(kind)) {
        delegate_.updateAborted(*refusal);
        if (userInitiated(kind))
            dependencies_.user->showMessage(MossGridUpdaterMessage::checkFailed, refusal->description);
        answerProbe();
        return;
    }
    setState(State::checking);
    // The time is recorded when a background check starts, not when it succeeds, so a failing feed
    // is tried again a day later rather than at every due test.
    if (kind == MossGridUpdateCheck::background) {
        settings_.lastBackgroundCheck = dependencies_.now();
        saveSettings();
    }
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // The feed must stay on the service host and within maximumFeedBytes; with no file given, the
    // body comes back as a string.
    fetch_ = dependencies_.fetch({.url = configuration_.feedUrl,
                                  .host = configuration_.serviceHost,
                                  .maximumBytes = maximumFeedBytes,
                                  .deadlineSeconds = configuration_.checkDeadlineSeconds,
                                  .file = std::nullopt,
                                  .progress = nullptr,
                                  .finished = [weak, kind, probed](MossGridResult<std::string> body) {
                                      if (auto self = weak.lock()) self->feedArrived(kind, std::move(body), probed);
                                  }});
}

void MossGridUpdaterSession::feedArrived(MossGridUpdateCheck kind, MossGridResult<std::string> body,
                                         const std::function<void(std::optional<MossGridRelease>)>& probed) {
    // Clearing fetch_ first tells cancelDownload and the destructor that no transfer is left to
    // cancel.
    fetch_.reset();
    auto answerProbe = [&probed](std::optional<MossGridRelease> release) {
        if (probed) probed(std::move(release));
    };
    // The installed version changed while the feed was on its way: that relaunch wins.
    if (state_ == State::waitingToRelaunch) {
        answerProbe(std::nullopt);
        return;
    }
    setState(State::idle);
    if (!body) {
        checkFailed(kind, body.error());
        answerProbe(std::nullopt);
        return;
    }
    auto releases = parseReleaseFeed(body.value(), configuration_.serviceHost);
    if (!releases) {
        checkFailed(kind, releases.error());
        answerProbe(std::nullopt);
        return;
    }
    // Nothing here means no published release is newer than the running version for this install
    // kind.
    auto newest = newestReleaseAfter(releases.value(), configuration_.runningVersion, configuration_.location.kind);
    if (!newest) {
        if (userInitiated(kind))
            dependencies_.user->showMessage(MossGridUpdaterMessage::upToDate,
                                            "La version " + configuration_.runningVersion +
                                                " est la plus récente qui soit publiée.");
        answerProbe(std::nullopt);
        return;
    }
    // The version the user chose to skip comes back only when the user asks.
    if (kind == MossGridUpdateCheck::background && settings_.skippedVersion == newest->version) {
        g_debug("Update %s is skipped by the user", newest->version.c_str());
        return;
    }
    if (auto refusal = delegate_.mayProceedWithUpdate({newest->version}, kind)) {
        delegate_.updateAborted(*refusal);
        answerProbe(std::nullopt);
        return;
    }
    // An information-only check hands the release to the probe and shows no offer.
    if (kind == MossGridUpdateCheck::informationOnly) {
        answerProbe(std::move(newest));
        return;
    }
    offer(*newest);
}

void MossGridUpdaterSession::checkFailed(MossGridUpdateCheck kind, const MossGridError& error) {
    g_debug("The update check failed: %s", error.description.c_str());
    delegate_.updateAborted(error);
    // Only the user who asked hears about it; a background check fails quietly.
    if (userInitiated(kind)) dependencies_.user->showMessage(MossGridUpdaterMessage::checkFailed, error.description);
}

void MossGridUpdaterSession::offer(const MossGridRelease& release) {
    // The release is copied into the callback so the answer still names it after this call
    // returns.
    setState(State::offering);
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    dependencies_.user->showOffer(release, configuration_.runningVersion, [weak, release](MossGridUpdateChoice choice) {
        if (auto self = weak.lock()) self->chosen(choice, release);
    });
}

void MossGridUpdaterSession::chosen(MossGridUpdateChoice choice, const MossGridRelease& release) {
    // A relaunch for a newer installed version was asked for while the offer was shown.
    const bool relaunchPending = state_ == State::waitingToRelaunch;
    if (!relaunchPending) setState(State::idle);
    if (choice == MossGridUpdateChoice::skip) {
        // The skip is saved, so background checks stop offering this version until a newer one
        // becomes the newest.
        settings_.skippedVersion = release.version;
        saveSettings();
    }
    // The delegate hears every answer, even when the install is then refused or superseded.
    delegate_.userMadeChoice(choice, {release.version}, MossGridUpdateStage::notDownloaded);
    if (choice != MossGridUpdateChoice::install || relaunchPending) return;
    // A run from the build tree never downloads; the user is told to install the package or the
    // portable folder.
    if (configuration_.location.kind == MossGridInstallKind::buildTree) {
        stop(updaterError(MossGridUpdaterErrorCode::notInstalled,
                          "Elle s’exécute depuis son dossier de compilation. Installez le paquet Debian ou le dossier "
                          "portable de MossGrid pour recevoir ses mises à jour."),
             MossGridUpdaterMessage::notInstalled);
        return;
    }
    download(release);
}

void MossGridUpdaterSession::download(const MossGridRelease& release) {
    // Tested before any transfer: without a key that parses, nothing downloaded could be verified,
    // so nothing is fetched.
    if (configuration_.publicKey.empty() || !parseMinisignPublicKey(configuration_.publicKey)) {
        stop(updaterError(MossGridUpdaterErrorCode::cannotVerify,
                          "Cette version de MossGrid a été compilée sans clé de signature : elle ne peut pas vérifier "
                          "les mises à jour, et n’en installe donc aucune."),
             MossGridUpdaterMessage::updateFailed);
        return;
    }
    const auto& artefact = release.artefacts.at(configuration_.location.kind);
    // Created owner-only, with any missing parents.
    g_mkdir_with_parents(configuration_.cacheFolder.c_str(), 0700);
    // The file's name comes from the checked version, never from the address.
    const bool portable = configuration_.location.kind == MossGridInstallKind::portable;
    // Version 2.4.1 gives mossgrid-2.4.1.tar.zst for a portable install and mossgrid-2.4.1.deb
    // otherwise.
    const auto file = configuration_.cacheFolder / ("mossgrid-" + release.version + (portable ? ".tar.zst" : ".deb"));
    setState(State::downloading);
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // Set before the window opens so progress and step callbacks know to update it, and so
    // closeProgress closes it only once.
    progressShown_ = true;
    dependencies_.user->showProgress(release.version, artefact.size, [weak] {
        if (auto self = weak.lock()) self->cancelDownload();
    });
    // The feed put the artefact on the service host or a subdomain of it; it stays on that host.
    fetch_ = dependencies_.fetch({.url = artefact.url,
                                  .host = {},
                                  .maximumBytes = artefact.size,
                                  .deadlineSeconds = configuration_.downloadDeadlineSeconds,
                                  .file = file,
                                  .progress =
                                      [weak](std::uint64_t received, std::optional<std::uint64_t>) {
                                          // Progress arriving after closeProgress, or after the
                                          // session was destroyed, is dropped.
                                          if (auto self = weak.lock(); self && self->progressShown_)
                                              self->dependencies_.user->updateProgress(received);
                                      },
                                  .finished =
                                      [weak, release, file](MossGridResult<std::string> result) {
                                          if (auto self = weak.lock())
                                              self->downloaded(release, file, std::move(result));
                                      }});
}

// While fetch_ is set the transfer is cancelled, otherwise the worker's stop token is requested;
// downloaded and prepared then treat cancelled and stopped as quiet aborts.
void MossGridUpdaterSession::cancelDownload() {
    // "Annuler" stops whatever runs: the transfer, or the checks and unpacking after it.
    if (fetch_)
        fetch_->cancel();
    else
        preparation_.request_stop();
}

void MossGridUpdaterSession::closeProgress() {
    // exchange makes the close happen at most once per showProgress, whichever path gets here
    // first.
    if (!std::exchange(progressShown_, false)) return;
    dependencies_.user->closeProgress();
}

void MossGridUpdaterSession::downloaded(const MossGridRelease& release, const std::filesystem::path& file,
                                        MossGridResult<std::string> result) {
    fetch_.reset();
    // Stopped for a relaunch into a newer installed version: nothing more to do or tell.
    if (state_ == State::waitingToRelaunch) {
        closeProgress();
        return;
    }
    if (!result) {
        closeProgress();
        // A cancel by the user is a quiet abort to the delegate with no message; any other
        // transfer error is shown.
        if (result.error().code == static_cast<long>(MossGridUpdaterErrorCode::cancelled)) {
            setState(State::idle);
            delegate_.updateAborted(result.error());
            return;
        }
        stop(result.error(), MossGridUpdaterMessage::updateFailed);
        return;
    }
    const bool portable = configuration_.location.kind == MossGridInstallKind::portable;
    const auto staging = portableStagingFolder(configuration_.location.root);
    if (portable) {
        std::error_code failure;
        // What an interrupted earlier update left behind.
        std::filesystem::remove_all(staging, failure);
    }
    setState(State::installing);
    // Nothing downloaded runs, is unpacked or is handed over before its size, hash and signature
    // matched, and before it proved to be the offered version. A release is tens of megabytes:
    // the work runs away from the main thread, and the progress, with its "Annuler", stays live.
    MossGridReleasePreparation preparation{.download = file,
                                           .artefact = release.artefacts.at(configuration_.location.kind),
                                           .offeredVersion = release.version,
                                           .runningVersion = configuration_.runningVersion,
                                           .key = parseMinisignPublicKey(configuration_.publicKey).value(),
                                           .kind = configuration_.location.kind,
                                           .staging = staging};
    // A fresh stop source for each preparation, so a stop requested earlier does not carry over
    // and cancelDownload reaches this worker.
    preparation_ = std::stop_source();
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // The step callback feeds the progress window's step label and the last one delivers the
    // result; both hold the session weakly.
    dependencies_.prepare(
        std::move(preparation), preparation_.get_token(),
        [weak](MossGridReleasePreparationStep step) {
            if (auto self = weak.lock()) self->preparationStepStarted(step);
        },
        [weak, release, file](MossGridResult<void> prepared) {
            if (auto self = weak.lock()) self->prepared(release, file, std::move(prepared));
        });
}

void MossGridUpdaterSession::preparationStepStarted(MossGridReleasePreparationStep step) {
    if (progressShown_) dependencies_.user->showProgressStep(step);
}

void MossGridUpdaterSession::prepared(const MossGridRelease& release, const std::filesystem::path& file,
                                      MossGridResult<void> result) {
    // The progress closes in every outcome, before the state is looked at.
    closeProgress();
    const bool portable = configuration_.location.kind == MossGridInstallKind::portable;
    // A newer installed version asked for its relaunch meanwhile: this release is not needed.
    if (state_ != State::installing) {
        g_remove(file.c_str());
        std::error_code failure;
        if (portable && result)
            std::filesystem::remove_all(portableStagingFolder(configuration_.location.root), failure);
        return;
    }
    if (!result) {
        g_remove(file.c_str());
        // A stop by the user removes the file and aborts quietly, like a cancelled transfer.
        if (result.error().code == static_cast<long>(MossGridUpdaterErrorCode::stopped)) {
            setState(State::idle);
            delegate_.updateAborted(result.error());
            return;
        }
        auto error = result.error();
        // The message says the file was refused and deleted, in front of the worker's own reason.
        error.description = "Le fichier téléchargé a été refusé et supprimé : " + error.description;
        stop(error, MossGridUpdaterMessage::updateFailed);
        return;
    }
    // A Debian package goes to the package manager, and the downloaded file is removed once it
    // answers, whatever the outcome.
    if (!portable) {
        std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
        dependencies_.installPackage(file, [weak, file](MossGridPackageInstallResult installed) {
            g_remove(file.c_str());
            if (auto self = weak.lock()) self->packageInstalled(std::move(installed));
        });
        return;
    }
    // A portable release is already unpacked into staging, so the archive goes and the relaunch
    // waits for the folder swap.
    g_remove(file.c_str());
    holdRelaunch(release.version);
}

void MossGridUpdaterSession::packageInstalled(MossGridPackageInstallResult result) {
    switch (result.outcome) {
    case MossGridPackageInstallOutcome::installed:
        // The package manager replaced the version file; its watch asks for the relaunch.
        if (state_ == State::installing) setState(State::idle);
        break;
    case MossGridPackageInstallOutcome::unavailable:
        // No error goes to the delegate here: the session just returns to idle and the version
        // watch asks for the relaunch later.
        setState(State::idle);
        dependencies_.user->showMessage(MossGridUpdaterMessage::systemUpdates,
                                        "MossGrid a été installé par le système : la nouvelle version arrivera par "
                                        "les mises à jour logicielles du système. MossGrid proposera de redémarrer "
                                        "dès qu’elle sera installée.");
        break;
    case MossGridPackageInstallOutcome::failed:
        stop(result.error, MossGridUpdaterMessage::updateFailed);
        break;
    }
}

void MossGridUpdaterSession::holdRelaunch(const std::string& version) {
    // Set before asking the delegate, so feed or download answers arriving meanwhile see
    // waitingToRelaunch, and relaunchVersion_ makes a second notice of the same version do
    // nothing.
    setState(State::waitingToRelaunch);
    relaunchVersion_ = version;
    std::weak_ptr<MossGridUpdaterSession> weak = weak_from_this();
    // When the delegate keeps install and calls it later, the weak pointer makes a call after the
    // session ended do nothing.
    const bool postponed = delegate_.mayPostponeRelaunch({version}, [weak] {
        if (auto self = weak.lock()) self->installAndRelaunch();
    });
    if (!postponed) installAndRelaunch();
}

void MossGridUpdaterSession::installAndRelaunch() {
    // Guards against a second call, such as install being invoked after a stop already returned
    // the state to idle.
    if (state_ != State::waitingToRelaunch) return;
    const auto& root = configuration_.location.root;
    if (configuration_.location.kind == MossGridInstallKind::portable) {
        // Any leftover previous folder is removed before the swap is asked to use it; if the swap
        // fails, the staged copy is removed and the running folder stays.
        const auto previous = portablePreviousFolder(root);
        std::error_code failure;
        std::filesystem::remove_all(previous, failure);
        if (auto swapped = swapPortableFolders(root, portableStagingFolder(root), previous); !swapped) {
            std::filesystem::remove_all(portableStagingFolder(root), failure);
            stop(swapped.error(), MossGridUpdaterMessage::updateFailed);
            return;
        }
    }
    // Both install kinds start the binary under the install root; for a package, the package
    // manager has already replaced it.
    auto pid = dependencies_.launch(root / "bin" / "mossgrid", configuration_.relaunchArguments);
    if (!pid) {
        stop(pid.error(), MossGridUpdaterMessage::updateFailed);
        return;
    }
    // Idle before quitting so the delegate refreshes; relaunched and quit are optional hooks,
    // skipped when empty.
    setState(State::idle);
    if (dependencies_.relaunched) dependencies_.relaunched(pid.value());
    // The new process waits until this one has left the session bus.
    if (dependencies_.quit) dependencies_.quit();
}

void MossGridUpdaterSession::versionFileChanged() {
    const auto version = readVersionFile(configuration_.location.versionFile);
    if (!version) return;
    const auto order = compareVersions(*version, configuration_.runningVersion);
    // Only a newer installed version is worth a relaunch; a downgrade stays where it is.
    if (!order || *order <= 0 || *version == relaunchVersion_) return;
    // A download is pointless now; a feed check in flight ends on its own and is ignored.
    const bool downloading = state_ == State::downloading;
    holdRelaunch(*version);
    // The cancel makes downloaded run with a cancelled error, where the waitingToRelaunch test
    // closes the progress and returns.
    if (downloading && fetch_) fetch_->cancel();
}

// Each failing path ends here: back to idle, the delegate hears the error, and the user sees its
// description under the given message kind.
void MossGridUpdaterSession::stop(const MossGridError& error, MossGridUpdaterMessage message) {
    setState(State::idle);
    g_debug("The update stopped: %s", error.description.c_str());
    delegate_.updateAborted(error);
    dependencies_.user->showMessage(message, error.description);
}

} // namespace mossgrid
