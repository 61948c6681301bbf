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

    // Registers the print channel on the configuration, with this object as its controller.
    void configure(MossGridWebViewConfiguration& configuration);
    // Drops the page's open transfers and what they held against the cap, when the document that
    // opened them is gone.
    void releaseTransfers();
    std::int64_t heldTransferBytesForTesting() const { return handler_ ? handler_->heldSizeForTesting() : 0; }
    int pagePrintRequestsForTesting() const { return pagePrintRequests_; }

    void printCurrentPage() override;
    void printPdfData(std::vector<std::uint8_t> data) override;
    void reportNativePrintError() override;

    // Told when the run of a PDF document ends, whatever its outcome (tests wait on it).
    std::function<void(GtkPrintOperationResult)> pdfPrintEnded;
    // Told once the page's print dialog has closed and the page has been called back.
    std::function<void()> pagePrintDialogClosed;

private:
    std::weak_ptr<MossGridBrowserController> controller_;
    std::shared_ptr<MossGridPrintMessageHandler> handler_;
    // The page's print dialog runs a loop of its own, in which the page keeps running: a page
    // that asks again meanwhile is not given a second dialog inside the first, but joins it and
    // is answered when it closes. The requests waiting for the dialog, none when it is closed.
    int pagePrintRequests_ = 0;
};

} // namespace mossgrid
