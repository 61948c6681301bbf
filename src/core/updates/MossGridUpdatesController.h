#pragma once

#include "updates/MossGridUpdateFramework.h"
#include "updates/MossGridUpdateLaunch.h"
#include "updates/MossGridUpdateReminders.h"
#include "updates/MossGridUpdateSafety.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid {

class MossGridBundle;
class MossGridWebView;
class MossGridUpdatesWindow;

// The browser whose page is asked before a relaunch and whose window explains a delay.
class MossGridUpdatesBrowser {
public:
    virtual ~MossGridUpdatesBrowser() = default;
    virtual std::shared_ptr<MossGridWebView> webView() const = 0;
    virtual std::shared_ptr<MossGridUpdatesWindow> window() const = 0;
    // Asks every page of the application, the main window's and each inquiry window's, whether
    // it may close, as quitting does (each through its own leave-page handler). `answered` runs
    // once: true when all of them agreed, false when one was kept open or the question was
    // withdrawn.
    virtual void askPagesToClose(std::function<void(bool agreed)> answered) = 0;
};

// The application's side of the update framework: when it starts, which checks and offers it
// may make, and above all when the application may quit to finish an installation. A relaunch
// is held until the main page says that no work is in progress and every page agreed to close,
// or until the user asks for it again.
class MossGridUpdatesController : public MossGridUpdaterDelegate,
                                  public std::enable_shared_from_this<MossGridUpdatesController> {
public:
    // Runs the callback once on the main thread after the delay in seconds.
    using Scheduler = std::function<void(double seconds, std::function<void()> callback)>;

    struct Dependencies {
        MossGridUpdaterFactory makeUpdater;
        // Where the page script "mossgrid-update-safety.js" comes from.
        const MossGridBundle* bundle = nullptr;
        Scheduler scheduler;
    };

    static constexpr double pageAnswerTimeout = 5.0;
    static constexpr const char* errorDomain = "MossGridUpdates";
    static constexpr long checkRefusedCode = 1;
    static constexpr long updateRefusedCode = 2;

    static std::shared_ptr<MossGridUpdatesController> create(Dependencies dependencies);

    void start(std::weak_ptr<MossGridUpdatesBrowser> browser);
    // The menu item and the header bar's button: a check, or "install now" with a held relaunch.
    void checkForUpdates();
    // Whether the menu item is enabled now.
    bool validateMenuItem();
    // Runs after every change that may change validateMenuItem() (the menu refreshes then).
    void setStateChangedHandler(std::function<void()> handler);

    // MossGridUpdaterDelegate
    MossGridUpdateRefusal mayBeginCheck(MossGridUpdateCheck check) override;
    void userMadeChoice(MossGridUpdateChoice choice, const MossGridFoundUpdate& update,
                        MossGridUpdateStage stage) override;
    MossGridUpdateRefusal mayProceedWithUpdate(const MossGridFoundUpdate& update, MossGridUpdateCheck check) override;
    void updateAborted(const MossGridError& error) override;
    bool mayPostponeRelaunch(const MossGridFoundUpdate& update, std::function<void()> install) override;
    void updaterStateChanged() override;

    bool checking() const;
    bool postponementAlertVisible() const;
    bool hasPendingInstall() const;
    bool hasResumeNotice() const;
    const MossGridUpdateLaunch& launch() const;
    const MossGridUpdateReminders& reminders() const;

private:
    explicit MossGridUpdatesController(Dependencies dependencies);

    // The framework's updater, made on first use; null without a factory.
    MossGridUpdater* updater();
    void startUpdater();
    void requestSafeInstall();
    void finishSafeInstall(MossGridPageSafety answer);
    void pagesAnswered(bool agreed);
    void explainPostponedUpdate(const std::vector<std::string>& inProgress = {});
    void removeResumeNotice();
    void stateChanged() const;

    Dependencies dependencies_;
    std::weak_ptr<MossGridUpdatesBrowser> browser_;
    // The framework's continuation that installs and relaunches, while a relaunch is held.
    std::function<void()> pendingInstall_;
    bool checking_ = false;
    bool postponementAlertVisible_ = false;
    // The window that shows the "Installer la mise à jour" button, while it does.
    std::optional<std::weak_ptr<MossGridUpdatesWindow>> resumeNotice_;
    std::shared_ptr<MossGridUpdateLaunch> launch_ = MossGridUpdateLaunch::create();
    MossGridUpdateReminders reminders_;
    std::unique_ptr<MossGridUpdater> updater_;
    std::function<void()> stateChangedHandler_;
};

} // namespace mossgrid
