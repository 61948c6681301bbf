#pragma once

#include "updates/MossGridInstallLocation.h"
#include "updates/MossGridReleaseFeed.h"
#include "updates/MossGridUpdateArtefact.h"
#include "updates/MossGridUpdateFramework.h"
#include "updates/MossGridUpdaterSession.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid {

// The update framework on Linux: the updater's session, whose states and decisions are the
// core's, given libsoup for the feed and the downloads, the update dialogs, a worker thread for
// the release checks, PackageKit, the new process and the watch of the installed version file
// (the system's package manager replaces it when it updates the package: a relaunch).
class MossGridLinuxUpdater final : public MossGridUpdater {
public:
    struct Configuration {
        // What the session itself is configured with: the feed, the key, the install location,
        // the settings and cache folders, the relaunch arguments and the deadlines.
        MossGridUpdaterSession::Configuration session;
        // The window the dialogs are modal on; may give null.
        std::function<GtkWindow*()> parentWindow;
        // The application's own quit, which flushes the journal.
        std::function<void()> quit;
        // Told the new process's id once it started.
        std::function<void(GPid)> relaunched;
        // How often the framework looks whether the daily background check is due, and the
        // clock it asks.
        unsigned dailyCheckPollSeconds = 3600;
        // Runs on the worker thread as each step of the checks and unpacking begins; tests hold
        // a step there to act while it runs.
        std::function<void(MossGridReleasePreparationStep)> preparationStepForTesting;
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

        // This process's: the build settings, its install location, the XDG folders.
        static Configuration forThisProcess();
    };

    static constexpr std::uint64_t maximumFeedBytes = MossGridUpdaterSession::maximumFeedBytes;

    MossGridLinuxUpdater(Configuration configuration, MossGridUpdaterDelegate& delegate);
    ~MossGridLinuxUpdater() override;

    void start() override;
    bool automaticallyChecksForUpdates() const override;
    bool sessionInProgress() const override;
    void checkInBackground() override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;

    // The information-only probe: the newest release beyond this version that the delegate lets
    // through, without offering it (absent when there is none or the check failed).
    void probe(std::function<void(std::optional<MossGridRelease>)> answered);

private:
    struct Platform;

    // The session ends first: its dependencies reach into the platform.
    std::unique_ptr<Platform> platform_;
    std::shared_ptr<MossGridUpdaterSession> session_;
};

} // namespace mossgrid
