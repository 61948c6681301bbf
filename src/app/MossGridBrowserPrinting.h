#pragma once

#include "printing/MossGridPrintBridge.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

namespace mossgrid {

class MossGridBrowserController;

// Prints for one browser controller: the page as its web view shows it, or a PDF document that
// the page handed over. The print dialog is modal to the controller's window and the page keeps
// running meanwhile. Holds the controller weakly.
class MossGridBrowserPrinting final : public MossGridPrintController,
                                      public std::enable_shared_from_this<MossGridBrowserPrinting> {
public:
    explicit MossGridBrowserPrinting(std::weak_ptr<MossGridBrowserController> controller);

    void printCurrentPage() override;
    void printPdfData(std::vector<std::uint8_t> data) override;
    void reportNativePrintError() override;

    // Told when the run of a PDF document ends, whatever its outcome (tests wait on it).
    std::function<void(GtkPrintOperationResult)> pdfPrintEnded;
    // Told once the page's print dialog has closed and the page has been called back.
    std::function<void()> pagePrintDialogClosed;

private:
    std::weak_ptr<MossGridBrowserController> controller_;
    // The page's print dialog runs a loop of its own, in which the page keeps running: a page
    // that asks again meanwhile is not given a second dialog inside the first.
    bool pagePrintPending_ = false;
};

} // namespace mossgrid
