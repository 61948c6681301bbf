#pragma once

#include "support/MossGridError.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mossgrid {

// The three kinds of check the update framework runs.
enum class MossGridUpdateCheck {
    // The user picked the menu item (or the header bar's button).
    userInitiated,
    // The scheduled check at the delayed start and then at most once a day.
    background,
    // Asks the feed whether there is a newer version without offering it.
    informationOnly,
};

// What the user answered to an offered update.
enum class MossGridUpdateChoice { skip, install, dismiss };

// How far an offered update got when the user answered.
enum class MossGridUpdateStage { notDownloaded, downloaded, installing };

// An update that the feed offers.
struct MossGridFoundUpdate {
    std::string version;
};

// A question's answer: nothing when the framework may go on, otherwise the refusal.
using MossGridUpdateRefusal = std::optional<MossGridError>;

// What the framework asks the application. Every question comes on the main thread.
class MossGridUpdaterDelegate {
public:
    virtual ~MossGridUpdaterDelegate() = default;

    virtual MossGridUpdateRefusal mayBeginCheck(MossGridUpdateCheck check) = 0;
    virtual void userMadeChoice(MossGridUpdateChoice choice, const MossGridFoundUpdate& update,
                                MossGridUpdateStage stage) = 0;
    virtual MossGridUpdateRefusal mayProceedWithUpdate(const MossGridFoundUpdate& update,
                                                       MossGridUpdateCheck check) = 0;
    // The update process stopped, with this error.
    virtual void updateAborted(const MossGridError& error) = 0;
    // The framework is ready to install and relaunch. Answering true means that it waits until
    // `install` is invoked (never, when the application drops it); false means go on now.
    virtual bool mayPostponeRelaunch(const MossGridFoundUpdate& update, std::function<void()> install) = 0;
    // The framework started, or a check, download or installation of its own began or ended:
    // whatever shows canCheckForUpdates() looks again. Its own dialogs end such sessions
    // without any other question to the delegate.
    virtual void updaterStateChanged() = 0;
};

// The update framework, as the updates controller sees it. Created without being started;
// all calls on the main thread. The framework shows its own dialogs.
class MossGridUpdater {
public:
    virtual ~MossGridUpdater() = default;

    virtual void start() = 0;
    // The user's setting "vérifier automatiquement".
    virtual bool automaticallyChecksForUpdates() const = 0;
    // A check, a download or an installation is under way.
    virtual bool sessionInProgress() const = 0;
    virtual void checkInBackground() = 0;
    // Whether a user-initiated check can start now.
    virtual bool canCheckForUpdates() const = 0;
    // A user-initiated check, with the framework's own dialogs.
    virtual void checkForUpdates() = 0;
};

// Makes the framework's updater, not started, with the given delegate (which outlives it).
using MossGridUpdaterFactory = std::function<std::unique_ptr<MossGridUpdater>(MossGridUpdaterDelegate& delegate)>;

} // namespace mossgrid
