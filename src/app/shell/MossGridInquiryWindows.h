#pragma once

#include "browser/MossGridBrowserController.h"
#include "support/MossGridGtk.h"

#include <gtk/gtk.h>

#include <memory>

namespace mossgrid {

// One window beside the main window that shows a marketplace inquiry on the service, with a
// browser of its own. The application keeps it (and so its window and browser) until it tidies
// the list after the user closed the window.
class MossGridInquiryWindow {
public:
    static constexpr const char* title = "Demande Pivotmart";
    static constexpr int width = 1150;
    static constexpr int height = 780;

    // Builds the window around a new browser controller; nothing is shown or loaded yet.
    static std::unique_ptr<MossGridInquiryWindow> create(GtkApplication* application);
    MossGridInquiryWindow(const MossGridInquiryWindow&) = delete;
    MossGridInquiryWindow& operator=(const MossGridInquiryWindow&) = delete;
    ~MossGridInquiryWindow();

    GtkWindow* window() const { return window_.get(); }
    const std::shared_ptr<MossGridBrowserController>& browser() const { return browser_; }

    void showWindow();
    // Visible or minimised; false once the user has closed it.
    bool isOnScreen() const;

private:
    MossGridInquiryWindow() = default;

    std::shared_ptr<MossGridBrowserController> browser_;
    MossGridObject<GtkWindow> window_;
    bool closed_ = false;
    MossGridSignalConnection destroyed_;
};

} // namespace mossgrid
