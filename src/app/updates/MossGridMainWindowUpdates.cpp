/*
 * Adapts the main GTK window and its browser to the updates controller. The window and header bar
 * are held through weak references, so each method first takes a strong reference and does nothing
 * once its object is gone. The resume button is created on demand, packed at the end of the header
 * bar, and taken out again by removeResumeNotice, which the destructor also calls. The browser
 * side lends out the window only while its weakly held controller lives, and passes the
 * page-closing question to the function it was given.
 */
#include "updates/MossGridMainWindowUpdates.h"

#include "shell/MossGridAlert.h"

#include "support/MossGridMainQueue.h"

#include <utility>

namespace mossgrid {

// Each call hands its delay in seconds and its callback to dispatchToMainQueueAfter; nothing runs
// on the caller's stack.
MossGridUpdatesController::Scheduler mainLoopScheduler() {
    return
        [](double seconds, std::function<void()> callback) { dispatchToMainQueueAfter(seconds, std::move(callback)); };
}

MossGridMainWindowUpdates::MossGridMainWindowUpdates(GtkWindow* window, GtkWidget* headerBar) {
    g_weak_ref_init(&window_, window);
    g_weak_ref_init(&headerBar_, headerBar);
}

MossGridMainWindowUpdates::~MossGridMainWindowUpdates() {
    removeResumeNotice();
    g_weak_ref_clear(&window_);
    g_weak_ref_clear(&headerBar_);
}

MossGridObject<GtkWindow> MossGridMainWindowUpdates::window() const {
    // g_weak_ref_get yields a strong reference, or null once the window has been finalized, which
    // is why every caller tests the result.
    return MossGridObject<GtkWindow>::adopt(static_cast<GtkWindow*>(g_weak_ref_get(&window_)));
}

bool MossGridMainWindowUpdates::isOpen() const {
    const auto shown = window();
    return shown && gtk_widget_get_visible(GTK_WIDGET(shown.get()));
}

void MossGridMainWindowUpdates::showResumeNotice(std::function<void()> activate) {
    // Only one button at a time: a second call while one is shown, or a call while the window is
    // gone or hidden, does nothing, and the new activate is dropped.
    if (resumeButton_ || !isOpen()) return;
    auto headerBar = MossGridObject<GtkWidget>::adopt(static_cast<GtkWidget*>(g_weak_ref_get(&headerBar_)));
    // A header bar that is gone, or a widget of another type, means no notice is shown at all.
    if (!headerBar || !GTK_IS_HEADER_BAR(headerBar.get())) return;
    resumeButton_ = MossGridObject<GtkWidget>::sink(gtk_button_new_with_label(resumeButtonTitle));
    GtkWidget* button = resumeButton_.get();
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, resumeButtonTitle, -1);
    // The handler owns activate for as long as the button lives; an empty activate makes a click
    // do nothing.
    connectSignalForInstanceLifetime(button, "clicked", [activate = std::move(activate)](GtkButton*) {
        if (activate) activate();
    });
    gtk_header_bar_pack_end(GTK_HEADER_BAR(headerBar.get()), button);
}

void MossGridMainWindowUpdates::removeResumeNotice() {
    if (!resumeButton_) return;
    GtkWidget* button = resumeButton_.get();
    auto headerBar = MossGridObject<GtkWidget>::adopt(static_cast<GtkWidget*>(g_weak_ref_get(&headerBar_)));
    // The button is taken out only while the header bar still exists and the button still has a
    // parent; otherwise only the reference is dropped.
    if (headerBar && gtk_widget_get_parent(button)) gtk_header_bar_remove(GTK_HEADER_BAR(headerBar.get()), button);
    resumeButton_ = {};
}

void MossGridMainWindowUpdates::showPostponementAlert(const std::string& explanation, std::function<void()> closed) {
    const auto parent = window();
    // With the window already gone no alert is shown and closed is never called.
    if (!parent) return;
    // Any answer, Escape included, closes it. A window that goes first takes the alert along
    // without an answer; it is off screen all the same, and the controller hears it once.
    showAlert(parent.get(),
              {GTK_MESSAGE_INFO, alertTitle, explanation, {{alertButton, GTK_RESPONSE_OK}}, GTK_RESPONSE_OK},
              [closed = std::move(closed)](int) {
                  if (closed) closed();
              });
}

std::shared_ptr<MossGridWebView> MossGridMainBrowserUpdates::webView() const {
    const auto browser = browser_.lock();
    return browser ? browser->webView() : nullptr;
}

std::shared_ptr<MossGridUpdatesWindow> MossGridMainBrowserUpdates::window() const {
    // window_ stays held by this object, but it is handed out only while the browser controller is
    // alive.
    return browser_.expired() ? nullptr : window_;
}

void MossGridMainBrowserUpdates::askPagesToClose(std::function<void(bool agreed)> answered) {
    // Without a page-closing function the answer is an immediate false, given before this call
    // returns.
    if (closePages_)
        closePages_(std::move(answered));
    else
        answered(false);
}

} // namespace mossgrid
