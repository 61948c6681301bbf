// Printing for the browser controller: installing the print channel, printing a PDF document
// with poppler and GtkPrintOperation, printing the page with the engine's own print operation.

#include "printing/MossGridBrowserPrinting.h"

#include "browser/MossGridBrowserController.h"
#include "printing/MossGridPrintSettings.h"
#include "support/MossGridGtk.h"

#include "support/MossGridBundle.h"
#include "support/MossGridMainQueue.h"

#include <gtk/gtkunixprint.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mossgrid {
namespace {

// A PDF document and its print operation, held until the run ends.
struct PdfPrintRun {
    MossGridObject<PopplerDocument> document;
    MossGridObject<GtkPrintOperation> operation;
};

// Draws one page scaled to fit the printable area with its aspect kept, centred, and turned a
// quarter when its orientation differs from the paper's.
void drawPage(PopplerDocument* document, GtkPrintContext* context, int pageNumber) {
    MossGridObject<PopplerPage> page =
        MossGridObject<PopplerPage>::adopt(poppler_document_get_page(document, pageNumber));
    if (!page) return;
    double pageWidth = 0;
    double pageHeight = 0;
    poppler_page_get_size(page.get(), &pageWidth, &pageHeight);
    const double areaWidth = gtk_print_context_get_width(context);
    const double areaHeight = gtk_print_context_get_height(context);
    if (pageWidth <= 0 || pageHeight <= 0 || areaWidth <= 0 || areaHeight <= 0) return;
    const bool rotate = (pageWidth > pageHeight) != (areaWidth > areaHeight);
    const double placedWidth = rotate ? pageHeight : pageWidth;
    const double placedHeight = rotate ? pageWidth : pageHeight;
    const double scale = std::min(areaWidth / placedWidth, areaHeight / placedHeight);

    cairo_t* cairo = gtk_print_context_get_cairo_context(context);
    cairo_save(cairo);
    cairo_translate(cairo, (areaWidth - placedWidth * scale) / 2, (areaHeight - placedHeight * scale) / 2);
    cairo_scale(cairo, scale, scale);
    if (rotate) {
        cairo_translate(cairo, placedWidth, 0);
        cairo_rotate(cairo, M_PI / 2);
    }
    poppler_page_render_for_printing(page.get(), cairo);
    cairo_restore(cairo);
}

MossGridObject<GtkPrintOperation> pdfPrintOperation(PopplerDocument* document) {
    auto operation = MossGridObject<GtkPrintOperation>::adopt(gtk_print_operation_new());
    auto& saved = MossGridPrintSettings::shared();
    if (auto settings = saved.settings()) gtk_print_operation_set_print_settings(operation.get(), settings.get());
    if (auto pageSetup = saved.pageSetup())
        gtk_print_operation_set_default_page_setup(operation.get(), pageSetup.get());
    gtk_print_operation_set_n_pages(operation.get(), poppler_document_get_n_pages(document));
    gtk_print_operation_set_embed_page_setup(operation.get(), TRUE);
    gtk_print_operation_set_show_progress(operation.get(), TRUE);
    gtk_print_operation_set_allow_async(operation.get(), TRUE);
    // The operation owns this closure; the run holds the document for as long as the operation.
    connectSignalForInstanceLifetime(
        operation.get(), "draw-page",
        [document](GtkPrintOperation*, GtkPrintContext* context, int page) { drawPage(document, context, page); });
    return operation;
}

// The engine shows its print dialog on the window but leaves it modeless, and runs a loop of its
// own until it closes: made modal, it keeps the window's own controls out of reach meanwhile, as
// the PDF document's dialog does. The dialog joins the toplevels before its parent is set, so
// every print dialog that opens during that loop is taken for the engine's.
MossGridSignalConnection makePrintDialogsModal() {
    return connectSignal(
        gtk_window_get_toplevels(), "items-changed", [](GListModel* list, guint position, guint, guint added) {
            for (guint index = position; index < position + added; ++index) {
                auto shown = MossGridObject<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(list, index)));
                if (GTK_IS_PRINT_UNIX_DIALOG(shown.get())) gtk_window_set_modal(shown.get(), TRUE);
            }
        });
}

} // namespace

void MossGridBrowserController::configurePrintBridge(MossGridWebViewConfiguration& configuration) {
    printing_ = std::make_shared<MossGridBrowserPrinting>(weak_from_this());
    printing_->configure(configuration);
}

void MossGridBrowserController::releasePrintTransfersWithTheWindow() {
    // A page whose window has closed can no longer finish the documents it was sending; the
    // controller itself may be kept a while longer.
    std::weak_ptr<MossGridBrowserController> weakSelf = weak_from_this();
    actions_.push_back(connectSignal(view_.get(), "notify::root", [weakSelf](GObject* view, GParamSpec*) {
        auto self = weakSelf.lock();
        if (self && self->printing_ && !gtk_widget_get_root(GTK_WIDGET(view))) self->printing_->releaseTransfers();
    }));
}

MossGridBrowserPrinting::MossGridBrowserPrinting(std::weak_ptr<MossGridBrowserController> controller)
    : controller_(std::move(controller)) {}

void MossGridBrowserPrinting::configure(MossGridWebViewConfiguration& configuration) {
    handler_ = MossGridPrintBridge::configure(configuration, weak_from_this(), MossGridBundle::main());
}

void MossGridBrowserPrinting::releaseTransfers() {
    if (handler_) handler_->releaseTransfers();
}

void MossGridBrowserPrinting::reportNativePrintError() {
    auto controller = controller_.lock();
    if (!controller) return;
    MossGridPrintBridge::reportNativePrintError(
        [&controller](std::string_view kind, const std::optional<MossGridError>& error,
                      const std::optional<MossGridUrl>& url) { controller->recordNativeDiagnostic(kind, error, url); },
        controller->webView().get());
}

void MossGridBrowserPrinting::printPdfData(std::vector<std::uint8_t> data) {
    const MossGridBytes bytes = bytesTaking(std::move(data));
    GError* error = nullptr;
    auto document =
        MossGridObject<PopplerDocument>::adopt(poppler_document_new_from_bytes(bytes.get(), nullptr, &error));
    if (!document) {
        MossGridErrorHandle failure(error);
        g_debug("The page's PDF document does not open: %s", errorMessage(error).c_str());
        reportNativePrintError();
        return;
    }
    if (poppler_document_get_n_pages(document.get()) < 1) {
        reportNativePrintError();
        return;
    }
    auto run = std::make_shared<PdfPrintRun>();
    run->operation = pdfPrintOperation(document.get());
    run->document = std::move(document);

    std::weak_ptr<MossGridBrowserPrinting> weakSelf = weak_from_this();
    connectSignalForInstanceLifetime(
        run->operation.get(), "done", [weakSelf, run](GtkPrintOperation* operation, GtkPrintOperationResult result) {
            if (result == GTK_PRINT_OPERATION_RESULT_APPLY) {
                MossGridPrintSettings::shared().remember(gtk_print_operation_get_print_settings(operation),
                                                         gtk_print_operation_get_default_page_setup(operation));
            } else if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
                GError* error = nullptr;
                gtk_print_operation_get_error(operation, &error);
                MossGridErrorHandle failure(error);
                g_warning("Printing the page's PDF document failed: %s", errorMessage(error).c_str());
            }
            // The operation holds this closure: letting go of it here ends the cycle, and the
            // document goes with the operation.
            run->operation.reset();
            if (auto self = weakSelf.lock(); self && self->pdfPrintEnded) self->pdfPrintEnded(result);
        });

    // After the message that asked has been handled.
    dispatchToMainQueue([weakSelf, run] {
        auto self = weakSelf.lock();
        auto controller = self ? self->controller_.lock() : nullptr;
        GtkWindow* window = controller ? controller->presentingWindow() : nullptr;
        GError* error = nullptr;
        const auto result =
            gtk_print_operation_run(run->operation.get(), GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, window, &error);
        if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
            MossGridErrorHandle failure(error);
            g_warning("The print dialog for the page's PDF document did not open: %s", errorMessage(error).c_str());
            run->operation.reset();
            // No dialog: the page hears of it instead of waiting for one.
            if (self) self->reportNativePrintError();
        }
    });
}

void MossGridBrowserPrinting::printCurrentPage() {
    if (pagePrintRequests_ > 0) {
        ++pagePrintRequests_;
        return;
    }
    pagePrintRequests_ = 1;
    std::weak_ptr<MossGridBrowserPrinting> weakSelf = weak_from_this();
    dispatchToMainQueue([weakSelf] {
        auto self = weakSelf.lock();
        auto controller = self ? self->controller_.lock() : nullptr;
        if (!controller || !controller->webView()) {
            if (self) self->pagePrintRequests_ = 0;
            return;
        }
        auto webView = MossGridObject<WebKitWebView>::retain(controller->webView()->webKitWebView());
        GtkWindow* window = controller->presentingWindow();
        auto operation = MossGridObject<WebKitPrintOperation>::adopt(webkit_print_operation_new(webView.get()));
        auto& saved = MossGridPrintSettings::shared();
        if (auto settings = saved.settings())
            webkit_print_operation_set_print_settings(operation.get(), settings.get());
        if (auto pageSetup = saved.pageSetup()) webkit_print_operation_set_page_setup(operation.get(), pageSetup.get());

        // Accelerated 2D canvases print black; they are drawn in software until printing ends.
        auto engineSettings = MossGridObject<WebKitSettings>::retain(webkit_web_view_get_settings(webView.get()));
        const bool accelerated = webkit_settings_get_enable_2d_canvas_acceleration(engineSettings.get());
        webkit_settings_set_enable_2d_canvas_acceleration(engineSettings.get(), FALSE);
        auto restoreAcceleration = [engineSettings =
                                        std::make_shared<MossGridObject<WebKitSettings>>(std::move(engineSettings)),
                                    accelerated] {
            if (accelerated) webkit_settings_set_enable_2d_canvas_acceleration(engineSettings->get(), TRUE);
        };
        connectSignalForInstanceLifetime(operation.get(), "finished",
                                         [restoreAcceleration](WebKitPrintOperation*) { restoreAcceleration(); });

        // Nothing may keep the controller alive while the dialog runs its own loop.
        controller.reset();
        self.reset();
        MossGridSignalConnection modality = makePrintDialogsModal();
        const auto response = webkit_print_operation_run_dialog(operation.get(), window);
        modality.disconnect();
        if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
            MossGridPrintSettings::shared().remember(webkit_print_operation_get_print_settings(operation.get()),
                                                     webkit_print_operation_get_page_setup(operation.get()));
        } else {
            restoreAcceleration();
        }
        self = weakSelf.lock();
        // Every request that joined this dialog hears that it closed.
        const int requests = self ? std::exchange(self->pagePrintRequests_, 0) : 0;
        controller = self ? self->controller_.lock() : nullptr;
        if (controller && controller->webView()) {
            for (int request = 0; request < requests; ++request)
                controller->webView()->evaluateJavaScript(std::string(MossGridPrintBridge::finishNativePrintScript));
        }
        if (self && self->pagePrintDialogClosed) self->pagePrintDialogClosed();
    });
}

} // namespace mossgrid
