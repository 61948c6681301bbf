#include "updates/MossGridUpdatesController.h"

#include "engine/MossGridEngine.h"
#include "support/MossGridBundle.h"
#include "updates/MossGridUpdatesWindow.h"

#include <utility>

namespace mossgrid {
namespace {

constexpr const char* safetyScriptName = "mossgrid-update-safety";
constexpr const char* safetyScriptExtension = "js";
constexpr const char* checkRefusedText = "Une mise à jour est déjà prête à installer.";
constexpr const char* updateRefusedText = "Cette mise à jour a été reportée pour cette session.";

MossGridError refusal(long code, const char* description) {
    return {MossGridUpdatesController::errorDomain, code, description, {}};
}

} // namespace

std::shared_ptr<MossGridUpdatesController> MossGridUpdatesController::create(Dependencies dependencies) {
    return std::shared_ptr<MossGridUpdatesController>(new MossGridUpdatesController(std::move(dependencies)));
}

MossGridUpdatesController::MossGridUpdatesController(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

MossGridUpdater* MossGridUpdatesController::updater() {
    if (!updater_ && dependencies_.makeUpdater) updater_ = dependencies_.makeUpdater(*this);
    return updater_.get();
}

void MossGridUpdatesController::startUpdater() {
    if (auto* framework = updater()) framework->start();
}

void MossGridUpdatesController::start(std::weak_ptr<MossGridUpdatesBrowser> browser) {
    browser_ = std::move(browser);
    std::weak_ptr<MossGridUpdatesController> weakSelf = weak_from_this();
    launch_->schedule(dependencies_.scheduler, [weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) return;
        self->startUpdater();
        auto* framework = self->updater();
        if (framework && framework->automaticallyChecksForUpdates() && !framework->sessionInProgress())
            framework->checkInBackground();
        self->stateChanged();
    });
}

void MossGridUpdatesController::checkForUpdates() {
    if (checking_ || postponementAlertVisible_) return;
    // With an update waiting, the item means: install now.
    if (pendingInstall_) {
        requestSafeInstall();
        return;
    }
    reminders_.resumeManually();
    // Before the delayed start this starts the framework now; the delayed start then does nothing.
    launch_->runOnce([this] { startUpdater(); });
    if (auto* framework = updater(); framework && framework->canCheckForUpdates()) framework->checkForUpdates();
    stateChanged();
}

bool MossGridUpdatesController::validateMenuItem() {
    if (checking_ || postponementAlertVisible_) return false;
    if (pendingInstall_) return true;
    // Choosing the item before the delayed start starts the framework.
    if (!launch_->started()) return true;
    const auto* framework = updater();
    return framework && framework->canCheckForUpdates();
}

void MossGridUpdatesController::setStateChangedHandler(std::function<void()> handler) {
    stateChangedHandler_ = std::move(handler);
}

MossGridUpdateRefusal MossGridUpdatesController::mayBeginCheck(MossGridUpdateCheck check) {
    const bool userInitiated = check != MossGridUpdateCheck::background;
    if (pendingInstall_ || checking_ || postponementAlertVisible_ || !reminders_.shouldSearch(userInitiated))
        return refusal(checkRefusedCode, checkRefusedText);
    return std::nullopt;
}

void MossGridUpdatesController::userMadeChoice(MossGridUpdateChoice choice, const MossGridFoundUpdate& update,
                                               MossGridUpdateStage stage) {
    // Skipping and installing are the framework's own business.
    if (choice != MossGridUpdateChoice::dismiss) return;
    reminders_.postpone(update.version, stage != MossGridUpdateStage::notDownloaded);
    stateChanged();
}

MossGridUpdateRefusal MossGridUpdatesController::mayProceedWithUpdate(const MossGridFoundUpdate& update,
                                                                      MossGridUpdateCheck check) {
    const bool userInitiated = check == MossGridUpdateCheck::userInitiated;
    if (!reminders_.shouldOffer(update.version, userInitiated)) return refusal(updateRefusedCode, updateRefusedText);
    return std::nullopt;
}

void MossGridUpdatesController::updateAborted(const MossGridError& error) {
    // The controller's own refusals come back this way; they change nothing.
    if (error.domain == errorDomain) return;
    pendingInstall_ = nullptr;
    removeResumeNotice();
    stateChanged();
}

bool MossGridUpdatesController::mayPostponeRelaunch(const MossGridFoundUpdate&, std::function<void()> install) {
    // A newer request replaces the held one, which is never invoked.
    pendingInstall_ = std::move(install);
    std::weak_ptr<MossGridUpdatesController> weakSelf = weak_from_this();
    dependencies_.scheduler(0.0, [weakSelf] {
        if (const auto self = weakSelf.lock()) self->requestSafeInstall();
    });
    stateChanged();
    return true;
}

void MossGridUpdatesController::updaterStateChanged() { stateChanged(); }

void MossGridUpdatesController::requestSafeInstall() {
    if (checking_ || postponementAlertVisible_ || !pendingInstall_) return;
    const auto browser = browser_.lock();
    const auto webView = browser ? browser->webView() : nullptr;
    if (!webView) {
        explainPostponedUpdate();
        return;
    }
    const auto script = dependencies_.bundle
                            ? dependencies_.bundle->resourceText(safetyScriptName, safetyScriptExtension)
                            : std::nullopt;
    if (!script) {
        explainPostponedUpdate();
        return;
    }
    checking_ = true;
    stateChanged();

    // The page's answer and the time-out race; the first one decides and the other is ignored.
    auto done = std::make_shared<bool>(false);
    std::weak_ptr<MossGridUpdatesController> weakSelf = weak_from_this();
    auto finish = [weakSelf, done](MossGridPageSafety answer) {
        if (*done) return;
        const auto self = weakSelf.lock();
        if (!self) return;
        *done = true;
        self->finishSafeInstall(std::move(answer));
    };
    webView->evaluateJavaScript(*script,
                                [finish](MossGridResult<nlohmann::json> result) { finish(readPageSafety(result)); });
    dependencies_.scheduler(pageAnswerTimeout, [finish] { finish({}); });
}

void MossGridUpdatesController::finishSafeInstall(MossGridPageSafety answer) {
    // The framework gave up while the page was being asked: no relaunch waits, so there is
    // nothing to explain and no button that could resume it.
    if (!pendingInstall_) {
        checking_ = false;
        stateChanged();
        return;
    }
    const auto browser = answer.safe ? browser_.lock() : nullptr;
    if (!browser) {
        checking_ = false;
        explainPostponedUpdate(answer.inProgress);
        stateChanged();
        return;
    }
    // Quitting would ask every page before it closes, inquiry windows included; so does the
    // relaunch, which waits for their answers as it waits for the main page's.
    std::weak_ptr<MossGridUpdatesController> weakSelf = weak_from_this();
    browser->askPagesToClose([weakSelf](bool agreed) {
        if (const auto self = weakSelf.lock()) self->pagesAnswered(agreed);
    });
}

void MossGridUpdatesController::pagesAnswered(bool agreed) {
    checking_ = false;
    if (!pendingInstall_) {
        stateChanged();
        return;
    }
    if (agreed) {
        auto install = std::exchange(pendingInstall_, nullptr);
        removeResumeNotice();
        stateChanged();
        // The framework finishes installing and relaunches the application.
        install();
        return;
    }
    explainPostponedUpdate({updateSafety::pageKeptOpen});
    stateChanged();
}

void MossGridUpdatesController::explainPostponedUpdate(const std::vector<std::string>& inProgress) {
    if (postponementAlertVisible_) return;
    const auto browser = browser_.lock();
    const auto window = browser ? browser->window() : nullptr;
    // Without a window nothing can be explained; the relaunch stays held for the menu item.
    if (!window || !window->isOpen()) return;
    std::weak_ptr<MossGridUpdatesController> weakSelf = weak_from_this();
    // One button per window: a notice left on a window that has since been replaced is none.
    if (!resumeNotice_ || resumeNotice_->lock() != window) {
        window->showResumeNotice([weakSelf] {
            if (const auto self = weakSelf.lock()) self->checkForUpdates();
        });
        resumeNotice_ = window;
    }
    postponementAlertVisible_ = true;
    stateChanged();
    window->showPostponementAlert(postponementAlertText(inProgress), [weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) return;
        // The held relaunch and the button stay: the installation waits for the user.
        self->postponementAlertVisible_ = false;
        self->stateChanged();
    });
}

void MossGridUpdatesController::removeResumeNotice() {
    if (!resumeNotice_) return;
    if (const auto window = resumeNotice_->lock(); window && window->isOpen()) window->removeResumeNotice();
    resumeNotice_.reset();
}

void MossGridUpdatesController::stateChanged() const {
    if (stateChangedHandler_) stateChangedHandler_();
}

bool MossGridUpdatesController::checking() const { return checking_; }
bool MossGridUpdatesController::postponementAlertVisible() const { return postponementAlertVisible_; }
bool MossGridUpdatesController::hasPendingInstall() const { return static_cast<bool>(pendingInstall_); }
bool MossGridUpdatesController::hasResumeNotice() const { return resumeNotice_.has_value(); }
const MossGridUpdateLaunch& MossGridUpdatesController::launch() const { return *launch_; }
const MossGridUpdateReminders& MossGridUpdatesController::reminders() const { return reminders_; }

} // namespace mossgrid
