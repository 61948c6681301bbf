/*
 * Connects the shared update session to this system. The constructor gives the session its
 * dependencies: dialogs modal on the main window, downloads through a Soup session, checking and
 * unpacking on a serial worker queue, package installation through PackageKit, and relaunching.
 * These reach the system through the Platform struct, which outlives the session. start() adds
 * what only a started session needs: the Soup session, an hourly-polled daily timer and a watch on
 * the installed version file. The remaining methods forward to the session.
 */
#include "updates/MossGridLinuxUpdater.h"

#include "support/MossGridGtk.h"
#include "updates/MossGridPackageKit.h"
#include "updates/MossGridUpdateDialogs.h"
#include "updates/MossGridUpdateRelaunch.h"
#include "updates/MossGridUpdateTransfer.h"

#include "MossGridBuildConfig.h"
#include "support/MossGridBundle.h"
#include "support/MossGridMainQueue.h"
#include "support/MossGridSerialQueue.h"
#include "updates/MossGridUpdateArtefact.h"
#include "updates/MossGridUpdateSettings.h"

#include <utility>

namespace mossgrid {
namespace {

// The update dialogs, modal on the main window.
class DialogUser final : public MossGridUpdaterUser {
public:
    explicit DialogUser(std::function<GtkWindow*()> parentWindow) : parentWindow_(std::move(parentWindow)) {}

    void showOffer(const MossGridRelease& release, const std::string& runningVersion,
                   std::function<void(MossGridUpdateChoice)> answered) override {
        updateDialogs::showOffer(parent(), release, runningVersion, std::move(answered));
    }
    void showMessage(MossGridUpdaterMessage message, const std::string& detail) override {
        updateDialogs::showMessage(parent(), title(message), detail);
    }
    // At most one progress dialog lives at a time: a new one replaces the old, and closeProgress
    // destroys it, after which updates and steps are ignored.
    void showProgress(const std::string& version, std::uint64_t total, std::function<void()> cancel) override {
        progress_ = std::make_unique<updateDialogs::ProgressDialog>(parent(), version, total, std::move(cancel));
    }
    void updateProgress(std::uint64_t received) override {
        if (progress_) progress_->update(received);
    }
    void showProgressStep(MossGridReleasePreparationStep step) override {
        if (!progress_) return;
        // Every step other than verifying shows the unpacking text.
        progress_->showStep(step == MossGridReleasePreparationStep::verifying ? updateDialogs::verifyingText
                                                                              : updateDialogs::unpackingText);
    }
    void closeProgress() override { progress_.reset(); }

private:
    // Without a parent callback, the dialogs get no parent window.
    GtkWindow* parent() const { return parentWindow_ ? parentWindow_() : nullptr; }

    static const char* title(MossGridUpdaterMessage message) {
        switch (message) {
        case MossGridUpdaterMessage::upToDate:
            return updateDialogs::upToDateTitle;
        case MossGridUpdaterMessage::checkFailed:
            return updateDialogs::checkFailedTitle;
        case MossGridUpdaterMessage::updateFailed:
            return updateDialogs::updateFailedTitle;
        case MossGridUpdaterMessage::notInstalled:
            return updateDialogs::notInstalledTitle;
        case MossGridUpdaterMessage::systemUpdates:
            return updateDialogs::systemUpdatesTitle;
        }
        // Reached only for a value outside the listed enumerators, which is then reported as a
        // failed update.
        return updateDialogs::updateFailedTitle;
    }

    std::function<GtkWindow*()> parentWindow_;
    std::unique_ptr<updateDialogs::ProgressDialog> progress_;
};

} // namespace

// What the session reaches on this system, held by the updater alone.
struct MossGridLinuxUpdater::Platform {
    // Removing the source stops the ticks once the platform is gone and, through the timer's
    // destroy notify, frees the weak pointer the timer carried.
    ~Platform() {
        if (dailyTimer) g_source_remove(dailyTimer);
    }

    // Created on first use, so a process that never prepares a release never creates the queue.
    MossGridSerialQueue& worker() {
        if (!workerQueue) workerQueue = std::make_unique<MossGridSerialQueue>("fr.mossgrid.MossGrid.updates");
        return *workerQueue;
    }

    void watchVersionFile(std::weak_ptr<MossGridUpdaterSession> weak);

    std::string runningVersion;
    std::filesystem::path versionFile;
    // How often the daily background check looks whether it is due.
    unsigned dailyCheckPollSeconds = 3600;
    std::function<void(MossGridReleasePreparationStep)> preparationStepForTesting;
    MossGridObject<SoupSession> soup;
    // 0 means no timer; GLib never hands out 0 as a source id.
    guint dailyTimer = 0;
    MossGridObject<GFileMonitor> versionMonitor;
    MossGridSignalConnection versionMonitorConnection;
    // Where a downloaded release is checked and unpacked, away from the user interface; made on
    // first use, and last here so that it ends first.
    std::unique_ptr<MossGridSerialQueue> workerQueue;
};

void MossGridLinuxUpdater::Platform::watchVersionFile(std::weak_ptr<MossGridUpdaterSession> weak) {
    // The package manager replaces the file by renaming a new one over it: watch its folder.
    MossGridObject<GFile> folder = MossGridObject<GFile>::adopt(g_file_new_for_path(versionFile.parent_path().c_str()));
    GError* rawError = nullptr;
    // WATCH_MOVES reports a rename inside the folder as one RENAMED event that carries both files,
    // instead of a deletion and a creation.
    versionMonitor = MossGridObject<GFileMonitor>::adopt(
        g_file_monitor_directory(folder.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &rawError));
    // The handle owns the error and frees it on every path, including success with no error set.
    MossGridErrorHandle error(rawError);
    if (!versionMonitor) {
        g_warning("The installed version file cannot be watched: %s", errorMessage(error.get()).c_str());
        return;
    }
    // Only the file name is captured, by value, so the callback needs nothing from Platform.
    const std::string name = versionFile.filename().string();
    using Changed = std::function<void(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent)>;
    versionMonitorConnection =
        connectSignal(versionMonitor.get(), "changed",
                      Changed([weak, name](GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event) {
                          auto named = [&name](GFile* candidate) {
                              if (!candidate) return false;
                              MossGridChars base(g_file_get_basename(candidate));
                              return base && name == base.get();
                          };
                          // A file counts as written after a finished change, a creation or a move
                          // in from outside the folder. A rename counts only when its new name
                          // ("other") is the version file's, as when a temporary file is renamed
                          // onto it. Events on any other file in the folder are ignored.
                          const bool written = event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT ||
                                               event == G_FILE_MONITOR_EVENT_CREATED ||
                                               event == G_FILE_MONITOR_EVENT_MOVED_IN;
                          const bool renamedOver = event == G_FILE_MONITOR_EVENT_RENAMED && named(other);
                          if (!(written && named(file)) && !renamedOver) return;
                          // The weak pointer keeps the monitor from holding the session alive;
                          // once the session ends, events are dropped.
                          if (auto self = weak.lock()) self->versionFileChanged();
                      }));
}

MossGridLinuxUpdater::Configuration MossGridLinuxUpdater::Configuration::forThisProcess() {
    Configuration configuration;
    MossGridUpdaterSession::Configuration& session = configuration.session;
    session.serviceHost = build::serviceHost;
    session.feedUrl = std::string("https://") + build::serviceHost + build::updateFeedPath;
    session.publicKey = build::updatePublicKey;
    // Falls back to "0" when the bundle carries no short version.
    session.runningVersion = MossGridBundle::main().shortVersion().value_or("0");
    std::error_code failure;
    // The error_code overload does not throw; when the executable's path cannot be read, the
    // location keeps its default.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (!failure) session.location = MossGridInstallLocation::detect(executable);
    session.settingsFile = MossGridUpdateSettings::defaultPath();
    session.cacheFolder = std::filesystem::path(g_get_user_cache_dir()) / "mossgrid" / "updates";
    session.relaunchArguments = updateRelaunch::rememberedArguments();
    return configuration;
}

MossGridLinuxUpdater::MossGridLinuxUpdater(Configuration configuration, MossGridUpdaterDelegate& delegate)
    : platform_(std::make_unique<Platform>()) {
    // These values are copied out before configuration.session is moved into the session at the
    // end of the constructor.
    Platform* platform = platform_.get();
    platform->runningVersion = configuration.session.runningVersion;
    platform->preparationStepForTesting = configuration.preparationStepForTesting;
    platform->dailyCheckPollSeconds = configuration.dailyCheckPollSeconds;
    platform->versionFile = configuration.session.location.versionFile;
    MossGridUpdaterSession::Dependencies dependencies{
        // The session, and with it every call here, ends before the platform.
        .fetch = [platform](MossGridUpdateFetchRequest request) -> std::shared_ptr<MossGridUpdateFetch> {
            // soup is read at each call, so fetches use the Soup session that start() makes; the
            // lambda keeps only the raw platform pointer.
            return MossGridUpdateTransfer::start(platform->soup.get(), std::move(request));
        },
        .user = std::make_shared<DialogUser>(configuration.parentWindow),
        .prepare =
            [platform](MossGridReleasePreparation preparation, std::stop_token stop,
                       std::function<void(MossGridReleasePreparationStep)> stepStarted,
                       std::function<void(MossGridResult<void>)> finished) {
                // Preparation runs on the worker queue. Step reports and the final result are
                // posted back to the main queue, so the session's callbacks run there. The testing
                // hook is copied when the job is queued and runs on the worker, after each step is
                // posted.
                platform->worker().async([preparation = std::move(preparation), stop, stepStarted, finished,
                                          heldForTesting = platform->preparationStepForTesting] {
                    auto result = prepareRelease(preparation, stop, [&](MossGridReleasePreparationStep step) {
                        dispatchToMainQueue([stepStarted, step] { stepStarted(step); });
                        if (heldForTesting) heldForTesting(step);
                    });
                    // The lambda is mutable so that the result is moved out to finished rather
                    // than copied.
                    dispatchToMainQueue(
                        [finished, result = std::move(result)]() mutable { finished(std::move(result)); });
                });
            },
        .installPackage =
            [](const std::filesystem::path& package, std::function<void(MossGridPackageInstallResult)> finished) {
                MossGridPackageKit::installFile(package, std::move(finished));
            },
        .launch =
            [](const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
                return updateRelaunch::launch(executable, arguments);
            },
        .relaunched = configuration.relaunched,
        .quit = configuration.quit,
        .now = configuration.now,
    };
    session_ = MossGridUpdaterSession::create(std::move(configuration.session), std::move(dependencies), delegate);
}

MossGridLinuxUpdater::~MossGridLinuxUpdater() {
    // The session goes first, while what it reaches is still there.
    session_.reset();
}

void MossGridLinuxUpdater::start() {
    // If the session declines to start, none of the system parts are made: no Soup session, timer
    // or version watch.
    if (!session_->start()) return;
    platform_->soup = makeUpdateSession(platform_->runningVersion);
    std::weak_ptr<MossGridUpdaterSession> weak = session_;
    // The timer carries a heap copy of a weak pointer, deleted by its destroy notify. Each tick
    // asks the session to check only if a check is due, and the source stays until the platform
    // removes it.
    platform_->dailyTimer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, platform_->dailyCheckPollSeconds,
        [](gpointer data) noexcept -> gboolean {
            if (auto self = static_cast<std::weak_ptr<MossGridUpdaterSession>*>(data)->lock()) self->checkWhenDue();
            return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<MossGridUpdaterSession>(weak),
        [](gpointer data) noexcept { delete static_cast<std::weak_ptr<MossGridUpdaterSession>*>(data); });
    if (session_->watchesVersionFile()) platform_->watchVersionFile(weak);
}

bool MossGridLinuxUpdater::automaticallyChecksForUpdates() const { return session_->automaticChecks(); }
bool MossGridLinuxUpdater::sessionInProgress() const { return session_->busy(); }
void MossGridLinuxUpdater::checkInBackground() { session_->check(MossGridUpdateCheck::background); }
// Checks are offered only after a successful start and while the session is not busy.
bool MossGridLinuxUpdater::canCheckForUpdates() const { return session_->started() && !session_->busy(); }
void MossGridLinuxUpdater::checkForUpdates() { session_->check(MossGridUpdateCheck::userInitiated); }

// An information-only check: the release found, or an empty optional, goes to the callback.
void MossGridLinuxUpdater::probe(std::function<void(std::optional<MossGridRelease>)> answered) {
    session_->check(MossGridUpdateCheck::informationOnly, std::move(answered));
}

} // namespace mossgrid
