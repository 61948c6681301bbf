/*
 * Builds each inquiry window around its own browser controller and records when GTK destroys the
 * window. create retains the window and connects its "destroy" signal to set closed_, which the
 * destructor and isOnScreen read. The destructor destroys the window only if GTK has not already
 * done so, and isOnScreen reports false once the window is closed, even though the retained object
 * is still alive.
 */
#include "shell/MossGridInquiryWindows.h"

namespace mossgrid {

std::unique_ptr<MossGridInquiryWindow> MossGridInquiryWindow::create(GtkApplication* application) {
    std::unique_ptr<MossGridInquiryWindow> inquiry(new MossGridInquiryWindow());
    inquiry->browser_ = MossGridBrowserController::create();
    // Kept beyond its closing, so that a closed window can still be told from an open one.
    inquiry->window_ = MossGridObject<GtkWindow>::retain(GTK_WINDOW(gtk_application_window_new(application)));
    GtkWindow* window = inquiry->window_.get();
    gtk_window_set_title(window, title);
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_titlebar(window, inquiry->browser_->toolbar());
    gtk_window_set_child(window, inquiry->browser_->view());
    MossGridInquiryWindow* self = inquiry.get();
    // The closure holds a raw pointer to the inquiry, and the destructor disconnects it first,
    // before anything else is torn down.
    inquiry->destroyed_ = connectSignal(window, "destroy", [self](GtkWidget*) { self->closed_ = true; });
    return inquiry;
}

MossGridInquiryWindow::~MossGridInquiryWindow() {
    destroyed_.disconnect();
    if (!closed_) gtk_window_destroy(window_.get());
}

void MossGridInquiryWindow::showWindow() { gtk_window_present(window_.get()); }

bool MossGridInquiryWindow::isOnScreen() const {
    if (closed_) return false;
    return gtk_widget_get_visible(GTK_WIDGET(window_.get())) || isMinimized(window_.get());
}

} // namespace mossgrid
