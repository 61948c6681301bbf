/*
 * Builds and runs the browser window's controller: create() makes it shared and gives the page
 * dialogs, notifications and downloads callbacks that reach it through a weak hold, and the first
 * call to any accessor that needs the page builds the whole view in loadView in a fixed order.
 * Every signal handler and timer callback that can fire later locks a weak pointer first, so it
 * does nothing once the controller is gone. A failed or timed-out load puts the error view over
 * the page through showError, and reload, home and server reload take it down again. Each show and
 * hide of the error view is also passed to the network recovery.
 */
#include "browser/MossGridBrowserController.h"

#include "browser/MossGridBrowserZoom.h"
#include "browser/MossGridDownloadsView.h"
#include "browser/MossGridFindBar.h"
#include "printing/MossGridBrowserPrinting.h"
#include "shell/MossGridStyle.h"
#include "touchbar/MossGridBrowserTouchBar.h"

#include "browser/MossGridBrowserSettings.h"
#include "support/MossGridBundle.h"
#include "support/MossGridStartupTrace.h"

namespace mossgrid {
namespace {

// These titles serve as both the tooltip and the accessible label of the toolbar buttons.
constexpr const char* refreshTitle = "Actualiser";
constexpr const char* refreshSymbol = "view-refresh-symbolic";
constexpr const char* homeTitle = "Accueil";
constexpr const char* homeSymbol = "go-home-symbolic";
constexpr const char* errorTitle = "Impossible d’ouvrir MossGrid";
constexpr const char* retryTitle = "Réessayer";

// Pixel sizes: buttons get a square 28 by 28 size request and sit 2 pixels apart.
constexpr int toolbarButtonSize = 28;
constexpr int toolbarButtonSpacing = 2;
constexpr int errorStackSpacing = 14;
// The error message wraps to at most 3 lines; longer text is cut with an ellipsis at the end.
constexpr int errorMessageLines = 3;
// About 520 pixels of text in the default font.
constexpr int errorMessageWidthInCharacters = 60;

// Only a plain Return or keypad Enter counts: with Shift, Control, Alt or Super held, e.g.
// Shift+Return, the masked modifiers are non-zero and the result is false, while other state bits
// are masked out and ignored.
bool isReturnKey(guint key, GdkModifierType state) {
    const auto modifiers = state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
    return (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) && modifiers == 0;
}

} // namespace

std::shared_ptr<MossGridBrowserController> MossGridBrowserController::create() {
    // The constructor is private, so std::make_shared cannot reach it and the pointer is built
    // from new.
    auto controller = std::shared_ptr<MossGridBrowserController>(new MossGridBrowserController());
    // The parts reach the controller weakly, which is possible only once it is shared; they exist
    // before the view so that the application and tests can set them up first.
    std::weak_ptr<MossGridBrowserController> weakSelf = controller;
    // One finder is shared by the three parts; it looks the window up on each call and gives null
    // before the view exists.
    const auto presentingWindow = controller->presentingWindowFinder();
    controller->pageDialogs_ = MossGridPageDialogs::create(presentingWindow);
    controller->notifications_ = MossGridPageNotifications::create(presentingWindow);
    controller->downloads_ = MossGridDownloads::create({
        .presentingWindow = presentingWindow,
        .admitsStart =
            [weakSelf](WebKitDownload* download) {
                auto self = weakSelf.lock();
                // Once the controller is gone no download is admitted.
                return self && self->admitsDownloadStart(download);
            },
        .journalFailure =
            [weakSelf](const MossGridError& failure, const std::optional<MossGridUrl>& url) {
                // A download failure reported after the controller is gone is dropped.
                if (auto self = weakSelf.lock()) self->recordNativeDiagnostic("download", failure, url);
            },
    });
    markStartup("page dialogs, notifications, downloads");
    return controller;
}

MossGridBrowserController::MossGridBrowserController()
    : loadTimeoutSeconds_(MossGridBrowserSettings::pageRequestTimeoutSeconds) {}

// Signal connections are members, released before the widgets they observe.
MossGridBrowserController::~MossGridBrowserController() = default;

GtkWidget* MossGridBrowserController::view() {
    // view_ marks the view as built: the first accessor called builds everything, later calls only
    // return the member.
    if (!view_) loadView();
    return view_.get();
}

GtkWidget* MossGridBrowserController::toolbar() {
    if (!view_) loadView();
    return toolbar_.get();
}

MossGridBrowserTouchBar& MossGridBrowserController::touchBar() {
    if (!view_) loadView();
    return *touchBar_;
}

MossGridFindBar& MossGridBrowserController::findBar() {
    if (!view_) loadView();
    return *findBar_;
}

MossGridBrowserZoom& MossGridBrowserController::zoom() {
    if (!view_) loadView();
    return *zoom_;
}

// The order matters: the touch bar must exist before the web view because its channel goes into
// the configuration, the web view before the layout that places it, and the progress bar must be
// in the box before the find bar is inserted after it.
void MossGridBrowserController::loadView() {
    installMossGridStyle();
    touchBar_ = std::make_shared<MossGridBrowserTouchBar>([weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock()) self->reloadPage();
    });
    view_ = MossGridObject<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    configureWebView();
    markStartup("web view");
    configureToolbar();
    configureErrorView();
    configureLayout();
    retryOnReturnWhileErrorShows();
    observeBrowserState();
    observeNavigation();
    markStartup("toolbar and error view");
    touchBar_->install(GTK_BOX(view_.get()), webView_);
    markStartup("control strip");
    findBar_ = std::make_unique<MossGridFindBar>(webView_->webKitWebView());
    // Between the load progress and the page, over the whole width of the window.
    gtk_box_insert_child_after(GTK_BOX(view_.get()), findBar_->widget(), progress_.get());
    markStartup("find bar");
    zoom_ = std::make_unique<MossGridBrowserZoom>(webView_->webKitWebView());
    moveBetweenPanesWithF6();
    reloadWhenTheNetworkReturns();
    releasePrintTransfersWithTheWindow();
}

void MossGridBrowserController::configureWebView() {
    MossGridWebViewConfiguration configuration;
    // The bridges register their channels and scripts here, before the web view exists, so that
    // every page has them from its first document. Their order is fixed: diagnostics, Touch Bar,
    // print, credentials.
    configureDiagnosticsBridge(configuration);
    touchBar_->configureChannel(configuration);
    MossGridBrowserSettings::applyBrowserSettings(configuration, MossGridBundle::main());
    configurePrintBridge(configuration);
    configureCredentialsBridge(configuration);
    // The configuration is moved into the web view and is no longer used here.
    webView_ = MossGridWebKitWebView::create(std::move(configuration));
    gtk_widget_set_hexpand(webView_->widget(), TRUE);
    gtk_widget_set_vexpand(webView_->widget(), TRUE);
    // Page requests, downloads and notifications attach to the web view, so they can only follow
    // its creation.
    configurePageRequests();
    downloads_->takeDownloadsOf(webView_->webKitWebView());
    notifications_->answerRequestsOf(webView_);
}

void MossGridBrowserController::configureToolbar() {
    configureButton(refreshButton_.get(), refreshTitle, refreshSymbol, &MossGridBrowserController::reloadPage);
    configureButton(homeButton_.get(), homeTitle, homeSymbol, &MossGridBrowserController::goHome);
    // The bar starts empty until the first progress notification.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_.get()), 0.0);
    gtk_widget_add_css_class(progress_.get(), "mossgrid-progress");
}

void MossGridBrowserController::configureButton(GtkWidget* button, const char* title, const char* symbol,
                                                void (MossGridBrowserController::*action)()) {
    gtk_button_set_icon_name(GTK_BUTTON(button), symbol);
    gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
    gtk_widget_add_css_class(button, "mossgrid-toolbar-button");
    gtk_widget_set_tooltip_text(button, title);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
    gtk_widget_set_size_request(button, toolbarButtonSize, toolbarButtonSize);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    // The action is a member pointer called on the locked controller; the connection is kept in
    // actions_ so it lives exactly as long as the controller.
    actions_.push_back(connectSignal(button, "clicked", [weakSelf = weak_from_this(), action](GtkButton*) {
        if (auto self = weakSelf.lock()) ((*self).*action)();
    }));
}

void MossGridBrowserController::configureErrorView() {
    GtkWidget* title = gtk_label_new(errorTitle);
    gtk_widget_add_css_class(title, "mossgrid-error-title");
    gtk_label_set_wrap(GTK_LABEL(title), TRUE);
    gtk_label_set_justify(GTK_LABEL(title), GTK_JUSTIFY_CENTER);

    // The message label exists from construction, so showError can fill it; the title label is
    // created here and owned by the stack it is appended to.
    GtkLabel* message = GTK_LABEL(errorMessage_.get());
    gtk_label_set_justify(message, GTK_JUSTIFY_CENTER);
    gtk_label_set_wrap(message, TRUE);
    gtk_label_set_lines(message, errorMessageLines);
    gtk_label_set_ellipsize(message, PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(message, errorMessageWidthInCharacters);
    gtk_widget_add_css_class(errorMessage_.get(), "dim-label");

    retryButton_ = MossGridObject<GtkWidget>::sink(gtk_button_new_with_label(retryTitle));
    gtk_widget_set_halign(retryButton_.get(), GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(retryButton_.get(), "pill");
    actions_.push_back(connectSignal(retryButton_.get(), "clicked", [weakSelf = weak_from_this()](GtkButton*) {
        if (auto self = weakSelf.lock()) self->retryAfterError();
    }));

    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, errorStackSpacing);
    gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(stack, TRUE);
    gtk_box_append(GTK_BOX(stack), title);
    gtk_box_append(GTK_BOX(stack), errorMessage_.get());
    gtk_box_append(GTK_BOX(stack), retryButton_.get());

    gtk_widget_add_css_class(errorView_.get(), "mossgrid-error-view");
    // Hidden until showError makes it visible.
    gtk_widget_set_visible(errorView_.get(), FALSE);
    gtk_box_append(GTK_BOX(errorView_.get()), stack);
}

void MossGridBrowserController::configureLayout() {
    toolbar_ = MossGridObject<GtkWidget>::sink(gtk_header_bar_new());
    gtk_widget_add_css_class(toolbar_.get(), "mossgrid-toolbar");
    // The window's title stays "MossGrid" for the desktop; the band itself shows no title.
    gtk_header_bar_set_title_widget(GTK_HEADER_BAR(toolbar_.get()), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, toolbarButtonSpacing);
    gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(buttons), refreshButton_.get());
    gtk_box_append(GTK_BOX(buttons), homeButton_.get());
    gtk_header_bar_pack_start(GTK_HEADER_BAR(toolbar_.get()), buttons);
    // The downloads indicators sit at the right end of the band, the two buttons at the left.
    gtk_header_bar_pack_end(GTK_HEADER_BAR(toolbar_.get()), downloads_->view().indicators());

    // The error view is drawn above the web view and covers exactly the same area.
    GtkWidget* page = gtk_overlay_new();
    gtk_widget_set_vexpand(page, TRUE);
    gtk_overlay_set_child(GTK_OVERLAY(page), webView_->widget());
    gtk_overlay_add_overlay(GTK_OVERLAY(page), downloads_->view().message());
    // Added last, so the error view is stacked above the download message as well as the page.
    gtk_overlay_add_overlay(GTK_OVERLAY(page), errorView_.get());
    gtk_box_append(GTK_BOX(view_.get()), progress_.get());
    gtk_box_append(GTK_BOX(view_.get()), page);
}

void MossGridBrowserController::retryOnReturnWhileErrorShows() {
    // Caught before the page sees the key: with the focus left in the page, the engine would
    // otherwise take Return for itself.
    GtkEventController* keys = gtk_event_controller_key_new();
    // The capture phase runs this handler on view_ before any child, the web view included,
    // receives the key.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(view_.get(), keys);
    actions_.push_back(connectSignal(keys, "key-pressed", weak_from_this(), &MossGridBrowserController::keyPressed));
}

// Every key press is first passed to the network recovery; the handler then returns true, which
// stops the key, only for a plain Return while the error view shows, and false otherwise so the
// page gets the key.
bool MossGridBrowserController::keyPressed(GtkEventControllerKey*, guint key, guint, GdkModifierType state) {
    // Typing anywhere in the page area holds an automatic reload back.
    networkRecovery_.keyPressed(MossGridNetworkRecovery::Clock::now());
    if (!isErrorViewVisible() || !isReturnKey(key, state)) return false;
    retryAfterError();
    return true;
}

void MossGridBrowserController::observeBrowserState() {
    // Both connections are stored in members so they are released with the controller.
    progressObservation_ = connectSignal(webView_->webKitWebView(), "notify::estimated-load-progress", weak_from_this(),
                                         &MossGridBrowserController::showLoadProgress);
    loadingObservation_ = connectSignal(webView_->webKitWebView(), "notify::is-loading", weak_from_this(),
                                        &MossGridBrowserController::showWhetherLoading);
}

void MossGridBrowserController::showLoadProgress(GObject*, GParamSpec*) {
    // The engine's estimated progress runs from 0 to 1, the range the progress bar takes.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_.get()), webView_->estimatedProgress());
}

void MossGridBrowserController::showWhetherLoading(GObject*, GParamSpec*) {
    // The bar is shown only while a load is in progress.
    gtk_widget_set_visible(progress_.get(), webView_->isLoading());
}

void MossGridBrowserController::hideErrorView() {
    gtk_widget_set_visible(errorView_.get(), FALSE);
    networkRecovery_.errorHidden();
}

void MossGridBrowserController::armLoadWatchdog() {
    // Each load has its own: arming it again drops the previous load's.
    loadWatchdog_ = ScopedSource::once(std::chrono::duration<double>(loadTimeoutSeconds_), [this] {
        if (webView_->isLoading()) loadTimedOut();
    });
}

void MossGridBrowserController::loadTimedOut() {
    const auto error = MossGridBrowserSettings::loadTimeoutError(webView_->url());
    // The flags are set before the load is stopped, so whatever the engine then reports for the
    // stopped load finds it already marked failed and timed out.
    currentLoadTimedOut_ = true;
    currentLoadFailed_ = true;
    webkit_web_view_stop_loading(webView_->webKitWebView());
    // No address is passed separately: the error was built from the view's current address.
    recordNativeDiagnostic("navigation", error, std::nullopt);
    showError(error);
}

void MossGridBrowserController::reloadPage() {
    hideErrorView();
    webView_->reload();
}

void MossGridBrowserController::reloadFromServer() {
    hideErrorView();
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    // The cache removal finishes later, so the reload from the origin runs in its callback and
    // only if the controller still exists.
    webView_->removeCacheData([weakSelf] {
        if (auto self = weakSelf.lock()) self->webView_->reloadFromOrigin();
    });
}

void MossGridBrowserController::goHome() {
    hideErrorView();
    webView_->load(MossGridBrowserSettings::homeRequest());
}

// Goes to the home request rather than the address that failed.
void MossGridBrowserController::retryAfterError() { webView_->load(MossGridBrowserSettings::homeRequest()); }

void MossGridBrowserController::showError(const MossGridError& error) {
    gtk_label_set_text(GTK_LABEL(errorMessage_.get()), MossGridBrowserSettings::errorMessageText(error).c_str());
    gtk_widget_set_visible(errorView_.get(), TRUE);
    // The recovery is told of the error itself, not only that the view is shown.
    networkRecovery_.errorShown(error);
    // Focus moves to the retry button so the keyboard user lands on the one action offered.
    gtk_widget_grab_focus(retryButton_.get());
}

GtkWindow* MossGridBrowserController::presentingWindow() const {
    // Null before the view is built, and also while the web view is not inside a window.
    if (!webView_) return nullptr;
    GtkRoot* root = gtk_widget_get_root(webView_->widget());
    return GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

std::function<GtkWindow*()> MossGridBrowserController::presentingWindowFinder() const {
    return [weakSelf = weak_from_this()]() -> GtkWindow* {
        auto self = weakSelf.lock();
        return self ? self->presentingWindow() : nullptr;
    };
}

bool MossGridBrowserController::isErrorViewVisible() const { return gtk_widget_get_visible(errorView_.get()); }

std::string MossGridBrowserController::errorMessageText() const {
    // Reads back the text last set by showError, empty before any error.
    return gtk_label_get_text(GTK_LABEL(errorMessage_.get()));
}

} // namespace mossgrid
