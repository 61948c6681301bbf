// Printing on the real engine and GTK's print dialog: a PDF document that the page hands over
// in chunks, the page itself, failures reported to the journal and the page, and frames that
// may not print. The only printer here is GTK's "Print to File"; the tests read what it wrote
// with poppler.

#include "MossGridE2E.h"
#include "browser/MossGridBrowserController.h"
#include "printing/MossGridBrowserPrinting.h"
#include "printing/MossGridPrintSettings.h"

#include "diagnostics/MossGridDiagnosticsStore.h"

#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>
#include <poppler.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace mossgrid::e2e {
namespace {

using Json = nlohmann::json;

const std::string printPage = "https://mossgrid.test/print/index.html";
constexpr const char* documentPath = "/print/document.pdf";

// A three-page document: portrait, then a wide landscape page with a word at each end, then
// portrait again.
struct SourcePage {
    double width;
    double height;
    std::vector<std::tuple<double, double, const char*>> words; // x, baseline y, text
};

const std::vector<SourcePage> sourcePages = {
    {595, 842, {{72, 120, "Premiere page du bon"}}},
    {1200, 600, {{20, 300, "GAUCHE"}, {500, 300, "Seconde page"}, {1100, 300, "DROITE"}}},
    {595, 842, {{72, 120, "Troisieme page du bon"}}},
};

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) noexcept {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string makeDocument() {
    std::string bytes;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(appendToString, &bytes, sourcePages[0].width, sourcePages[0].height);
    cairo_t* cairo = cairo_create(surface);
    cairo_select_font_face(cairo, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cairo, 24);
    for (const auto& page : sourcePages) {
        cairo_pdf_surface_set_size(surface, page.width, page.height);
        for (const auto& [x, y, text] : page.words) {
            cairo_move_to(cairo, x, y);
            cairo_show_text(cairo, text);
        }
        cairo_show_page(cairo);
    }
    cairo_destroy(cairo);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

// A well-formed document whose page tree is empty.
constexpr const char* documentWithoutPages = "%PDF-1.4\n"
                                             "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                             "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                                             "trailer << /Root 1 0 R /Size 3 >>\n"
                                             "%%EOF\n";

GtkPrintUnixDialog* printDialog() {
    for (GtkWindow* window : toplevels())
        if (GTK_IS_PRINT_UNIX_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            return GTK_PRINT_UNIX_DIALOG(window);
    return nullptr;
}

// The name of GTK's file printer, in whatever language the session speaks.
const std::string& filePrinterName() {
    static const std::string name = [] {
        std::string found;
        gtk_enumerate_printers(
            [](GtkPrinter* printer, gpointer data) noexcept -> gboolean {
                if (!gtk_printer_is_virtual(printer) || !gtk_printer_accepts_pdf(printer)) return FALSE;
                *static_cast<std::string*>(data) = gtk_printer_get_name(printer);
                return TRUE;
            },
            &found, nullptr, TRUE);
        return found;
    }();
    return name;
}

// Whether a person would give the dialog this answer now: printing waits until the dialog shows
// the file printer.
bool mayAnswer(GtkPrintUnixDialog* dialog, int response) {
    if (response != GTK_RESPONSE_OK) return true;
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
    return printer && filePrinterName() == gtk_printer_get_name(printer);
}

// Answers the print dialog as a person would, from a timer, because the page's print dialog
// runs a loop of its own in which the test's waiting does not run. Printing waits until the
// dialog shows the file printer; any answer waits until `ready` holds, for as long as a test's
// wait would last.
class PrintDialogAnswer {
public:
    PrintDialogAnswer(int response, std::function<void(GtkPrintUnixDialog*)> onShown = {})
        : response_(response), onShown_(std::move(onShown)) {
        // Below everything the dialog and the engine do meanwhile, so that it never starves them.
        source_ = g_timeout_add_full(G_PRIORITY_LOW, 20, tick, this, nullptr);
    }
    ~PrintDialogAnswer() {
        if (source_) g_source_remove(source_);
    }
    PrintDialogAnswer(const PrintDialogAnswer&) = delete;
    PrintDialogAnswer& operator=(const PrintDialogAnswer&) = delete;

    bool answered() const { return source_ == 0; }
    std::function<bool()> ready;
    bool modal = false;
    GtkWindow* parent = nullptr;

private:
    static gboolean tick(gpointer data) noexcept {
        auto* self = static_cast<PrintDialogAnswer*>(data);
        GtkPrintUnixDialog* dialog = printDialog();
        if (!dialog) return G_SOURCE_CONTINUE;
        if (!self->seen_) {
            self->seen_ = true;
            self->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
            self->parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
            if (self->onShown_) self->onShown_(dialog);
        }
        if (self->ready && !self->ready() && ++self->waitedTicks_ < readyTicks) return G_SOURCE_CONTINUE;
        if (!mayAnswer(dialog, self->response_)) return G_SOURCE_CONTINUE;
        self->source_ = 0;
        gtk_dialog_response(GTK_DIALOG(dialog), self->response_);
        return G_SOURCE_REMOVE;
    }

    static constexpr int readyTicks = int(defaultTimeoutSeconds * 1000 / 20);

    int response_;
    std::function<void(GtkPrintUnixDialog*)> onShown_;
    int waitedTicks_ = 0;
    guint source_ = 0;
    bool seen_ = false;
};

// Answers every print dialog that shows while it lives, as a person would, and counts them: the
// first ones with the given responses, printing only to the file printer, every later one with
// "Cancel". From a timer, since a dialog may run a loop of its own.
class PrintDialogWatch {
public:
    explicit PrintDialogWatch(std::vector<int> responses = {}) : responses_(std::move(responses)) {
        // Below everything the dialog and the engine do meanwhile, so that it never starves them.
        source_ = g_timeout_add_full(G_PRIORITY_LOW, 20, tick, this, nullptr);
    }
    ~PrintDialogWatch() { g_source_remove(source_); }
    PrintDialogWatch(const PrintDialogWatch&) = delete;
    PrintDialogWatch& operator=(const PrintDialogWatch&) = delete;

    int shown = 0;

private:
    static gboolean tick(gpointer data) noexcept {
        auto* self = static_cast<PrintDialogWatch*>(data);
        GtkPrintUnixDialog* dialog = printDialog();
        if (!dialog) return G_SOURCE_CONTINUE;
        const std::size_t index = std::size_t(self->shown);
        const int response = index < self->responses_.size() ? self->responses_[index] : GTK_RESPONSE_CANCEL;
        if (!mayAnswer(dialog, response)) return G_SOURCE_CONTINUE;
        ++self->shown;
        gtk_dialog_response(GTK_DIALOG(dialog), response);
        return G_SOURCE_CONTINUE;
    }

    std::vector<int> responses_;
    guint source_ = 0;
};

using MossGridPoppler = MossGridObject<PopplerDocument>;

// The printed file, once it is a whole PDF document.
MossGridPoppler printedDocument(const std::string& path) {
    if (!std::filesystem::exists(path)) return {};
    MossGridChars uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return MossGridPoppler::adopt(poppler_document_new_from_file(uri.get(), nullptr, nullptr));
}

std::string pageText(PopplerDocument* document, int index) {
    auto page = MossGridObject<PopplerPage>::adopt(poppler_document_get_page(document, index));
    MossGridChars text(poppler_page_get_text(page.get()));
    return text ? text.get() : "";
}

std::optional<PopplerRectangle> wordPlace(PopplerPage* page, const char* word) {
    GList* found = poppler_page_find_text(page, word);
    if (!found) return std::nullopt;
    const PopplerRectangle place = *static_cast<PopplerRectangle*>(found->data);
    g_list_free_full(found,
                     [](gpointer rectangle) { poppler_rectangle_free(static_cast<PopplerRectangle*>(rectangle)); });
    return place;
}

class MossGridPrintingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(filePrinterName().empty()) << "GTK's file printer is missing";
        MossGridChars folder(g_build_filename(g_get_user_cache_dir(), "mossgrid-e2e-print", nullptr));
        std::filesystem::create_directories(folder.get());
        output =
            std::string(folder.get()) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pdf";
        std::filesystem::remove(output);
        // What the user chose last time: the file printer, writing where this test reads.
        auto settings = MossGridObject<GtkPrintSettings>::adopt(gtk_print_settings_new());
        gtk_print_settings_set_printer(settings.get(), filePrinterName().c_str());
        MossGridChars uri(g_filename_to_uri(output.c_str(), nullptr, nullptr));
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        MossGridPrintSettings::shared().remember(settings.get(), nullptr);

        fixtureServer().handle(documentPath, [this](const MossGridFixtureRequest&) {
            MossGridFixtureResponse response;
            response.contentType = "application/pdf";
            response.body = served;
            return response;
        });
        controller = MossGridBrowserController::create();
        window = std::make_unique<MossGridTestWindow>(controller->view(), controller->toolbar());
        controller->printingForTesting().pdfPrintEnded = [this](GtkPrintOperationResult result) {
            pdfRuns.push_back(result);
        };
        controller->printingForTesting().pagePrintDialogClosed = [this] { ++pageDialogsClosed; };
        journalStart = journal().size();
        ASSERT_TRUE(loadAndWait(*controller->webView(), printPage));
    }

    void TearDown() override {
        // A failed test may leave its dialog open; it must not answer for the next one.
        for (GtkWindow* shown : toplevels())
            if (GTK_IS_PRINT_UNIX_DIALOG(shown) && gtk_widget_get_visible(GTK_WIDGET(shown)))
                gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
        window.reset();
        controller.reset();
        fixtureServer().removeHandler(documentPath);
    }

    Json page(const std::string& script) {
        auto value = evaluate(*controller->webView(), script);
        EXPECT_TRUE(value.ok()) << script;
        return value.ok() ? value.value() : Json();
    }

    void send(std::string bytes, int chunkSize = 4096) {
        served = std::move(bytes);
        const int before = page("window.sent").get<int>();
        page("sendDocument('" + std::string(documentPath) + "', 'doc', " + std::to_string(chunkSize) + "); true");
        ASSERT_TRUE(runUntil([&] { return page("window.sent") == before + 1; }));
    }

    // The page starts handing over a document of the largest size one may have, and sends no more.
    void startLargestTransfer(const std::string& id) {
        page("window.webkit.messageHandlers.mossGridPrint.postMessage({action: 'print-pdf-start', id: '" + id +
             "', size: " + std::to_string(largestTransfer) + "}); true");
    }
    static constexpr std::int64_t largestTransfer = MossGridPrintMessageHandler::largestAnnouncedSize;

    std::string output;
    std::string served;
    std::shared_ptr<MossGridBrowserController> controller;
    std::unique_ptr<MossGridTestWindow> window;
    std::vector<GtkPrintOperationResult> pdfRuns;
    int pageDialogsClosed = 0;
    std::size_t journalStart = 0;
};

TEST_F(MossGridPrintingTest, PrintsAPdfDocumentThatThePageHandsOverInChunks) {
    send(makeDocument());
    GtkPrintUnixDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] {
        dialog = printDialog();
        GtkPrinter* printer = dialog ? gtk_print_unix_dialog_get_selected_printer(dialog) : nullptr;
        return printer && filePrinterName() == gtk_printer_get_name(printer);
    }));
    // The dialog is modal to the window, and the page keeps running behind it.
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->window());
    EXPECT_EQ(page("1 + 1"), 2);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    ASSERT_TRUE(runUntil([&] { return !pdfRuns.empty(); }));
    EXPECT_EQ(pdfRuns, std::vector<GtkPrintOperationResult>{GTK_PRINT_OPERATION_RESULT_APPLY});
    MossGridPoppler printed;
    ASSERT_TRUE(runUntil([&] { return bool(printed = printedDocument(output)); }));
    ASSERT_EQ(poppler_document_get_n_pages(printed.get()), 3);
    EXPECT_NE(pageText(printed.get(), 0).find("Premiere page du bon"), std::string::npos);
    EXPECT_NE(pageText(printed.get(), 1).find("Seconde page"), std::string::npos);
    EXPECT_NE(pageText(printed.get(), 2).find("Troisieme page du bon"), std::string::npos);

    // The wide page was turned onto the portrait paper and scaled down to fit it: its two ends
    // are now far apart from top to bottom, and both on the paper.
    auto wide = MossGridObject<PopplerPage>::adopt(poppler_document_get_page(printed.get(), 1));
    double paperWidth = 0;
    double paperHeight = 0;
    poppler_page_get_size(wide.get(), &paperWidth, &paperHeight);
    ASSERT_LT(paperWidth, paperHeight);
    const auto left = wordPlace(wide.get(), "GAUCHE");
    const auto right = wordPlace(wide.get(), "DROITE");
    ASSERT_TRUE(left && right) << pageText(printed.get(), 1);
    const double across = std::abs(left->x1 - right->x1);
    const double down = std::abs(left->y1 - right->y1);
    EXPECT_GT(down, 0.6 * paperHeight);
    EXPECT_LT(across, 0.2 * paperWidth);
    for (const auto& word : {*left, *right}) {
        EXPECT_GT(word.y2 - word.y1, word.x2 - word.x1); // a word written from top to bottom
        EXPECT_GE(std::min(word.x1, word.x2), 0);
        EXPECT_LE(std::max(word.x1, word.x2), paperWidth);
        EXPECT_GE(std::min(word.y1, word.y2), 0);
        EXPECT_LE(std::max(word.y1, word.y2), paperHeight);
    }

    // A successful print calls nothing back and journals nothing.
    EXPECT_EQ(page("window.printCalls"), (Json{{"failed", 0}, {"finished", 0}}));
    EXPECT_TRUE(journalSince(journalStart, "print").empty());
}

TEST_F(MossGridPrintingTest, ACancelledPdfPrintCallsNothingBack) {
    send(makeDocument(), 65536);
    GtkPrintUnixDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = printDialog()) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runUntil([&] { return !pdfRuns.empty(); }));
    EXPECT_EQ(pdfRuns, std::vector<GtkPrintOperationResult>{GTK_PRINT_OPERATION_RESULT_CANCEL});
    EXPECT_EQ(page("window.printCalls"), (Json{{"failed", 0}, {"finished", 0}}));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_TRUE(journalSince(journalStart, "print").empty());
}

TEST_F(MossGridPrintingTest, PrintsThePageAndCallsItBackOnceTheDialogCloses) {
    WebKitSettings* engineSettings = webkit_web_view_get_settings(controller->webView()->webKitWebView());
    const bool acceleratedBefore = webkit_settings_get_enable_2d_canvas_acceleration(engineSettings);
    bool acceleratedWhileShown = true;
    PrintDialogAnswer answer(GTK_RESPONSE_OK, [&](GtkPrintUnixDialog*) {
        acceleratedWhileShown = webkit_settings_get_enable_2d_canvas_acceleration(engineSettings);
    });
    page("printPage(); true");
    ASSERT_TRUE(runUntil([&] { return pageDialogsClosed == 1; }));
    EXPECT_TRUE(answer.modal);
    EXPECT_EQ(answer.parent, window->window());
    EXPECT_FALSE(acceleratedWhileShown);
    ASSERT_TRUE(runUntil([&] { return page("window.printCalls.finished") == 1; }));

    MossGridPoppler printed;
    ASSERT_TRUE(runUntil([&] {
        printed = printedDocument(output);
        return printed && pageText(printed.get(), 0).find("Bon de commande 4521") != std::string::npos;
    }));
    EXPECT_NE(pageText(printed.get(), 0).find("entrepôt de Lyon"), std::string::npos);
    ASSERT_TRUE(runUntil(
        [&] { return bool(webkit_settings_get_enable_2d_canvas_acceleration(engineSettings)) == acceleratedBefore; }));
    EXPECT_EQ(page("window.printCalls.failed"), 0);
}

TEST_F(MossGridPrintingTest, CallsThePageBackWhenThePrintIsCancelled) {
    WebKitSettings* engineSettings = webkit_web_view_get_settings(controller->webView()->webKitWebView());
    const bool acceleratedBefore = webkit_settings_get_enable_2d_canvas_acceleration(engineSettings);
    // A second request while the dialog is open gets no dialog of its own, but joins it and
    // hears when it closed. The dialog is answered once the second request has reached it.
    auto& printing = controller->printingForTesting();
    PrintDialogAnswer answer(GTK_RESPONSE_CANCEL,
                             [&](GtkPrintUnixDialog*) { controller->webView()->evaluateJavaScript("printPage()"); });
    answer.ready = [&] { return printing.pagePrintRequestsForTesting() == 2; };
    page("printPage(); true");
    ASSERT_TRUE(runUntil([&] { return page("window.printCalls.finished") == 2; }));
    EXPECT_EQ(printDialog(), nullptr);
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(pageDialogsClosed, 1);
    EXPECT_EQ(bool(webkit_settings_get_enable_2d_canvas_acceleration(engineSettings)), acceleratedBefore);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(page("window.printCalls.failed"), 0);
}

TEST_F(MossGridPrintingTest, APrintAskedForAsSoonAsAPagePrintEndedIsAnswered) {
    served = makeDocument();
    // The page print goes to the file printer, or is cancelled; from the very call that tells the
    // page it ended, the page asks for another page print or hands over a PDF document.
    const struct {
        const char* name;
        int first;
        const char* next;
    } rows[] = {
        {"page after printed", GTK_RESPONSE_OK, "printPage()"},
        {"page after cancelled", GTK_RESPONSE_CANCEL, "printPage()"},
        {"document after printed", GTK_RESPONSE_OK, "sendDocument('/print/document.pdf', 'next', 4096)"},
        {"document after cancelled", GTK_RESPONSE_CANCEL, "sendDocument('/print/document.pdf', 'next', 4096)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The file printer would ask whether to replace what the last row printed.
        std::filesystem::remove(output);
        page("window.printCalls = {failed: 0, finished: 0}; window.afterPrint = () => " + std::string(row.next) +
             "; true");
        const int closedBefore = pageDialogsClosed;
        pdfRuns.clear();
        PrintDialogWatch watch({row.first});
        page("printPage(); true");
        // Each request has its dialog and hears when it closed, or hears that it failed.
        const auto answered = [&] {
            const auto calls = page("window.printCalls");
            return calls["finished"].get<int>() + calls["failed"].get<int>() + int(pdfRuns.size());
        };
        ASSERT_TRUE(runUntil([&] { return answered() == 2; }))
            << page("window.printCalls") << ", dialogs shown: " << watch.shown << ", PDF runs: " << pdfRuns.size();
        EXPECT_EQ(page("window.printCalls.finished").get<int>() + int(pdfRuns.size()), watch.shown);
        EXPECT_EQ(pageDialogsClosed - closedBefore, page("window.printCalls.finished"));
        EXPECT_GE(watch.shown, 1);
        ASSERT_TRUE(runUntil([] { return printDialog() == nullptr; }));
    }
}

TEST_F(MossGridPrintingTest, ReportsBytesThatAreNotADocumentWithPagesOnce) {
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"plain text", "Ceci n’est pas un document PDF, seulement du texte."},
        {"no pages", documentWithoutPages},
    };
    int failures = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        send(row.bytes, 16);
        ++failures;
        ASSERT_TRUE(runUntil([&] { return page("window.printCalls.failed") == failures; }));
        const auto events = journalSince(journalStart, "print");
        ASSERT_EQ(events.size(), std::size_t(failures));
        EXPECT_EQ(events.back()["level"], "error");
        EXPECT_EQ(events.back()["message"],
                  "MossGridPrint (1) : Le transfert ou l’ouverture du PDF pour l’impression a échoué.");
        EXPECT_EQ(events.back()["page"], printPage);
    }
    EXPECT_EQ(page("window.printCalls"), (Json{{"failed", 2}, {"finished", 0}}));
    EXPECT_EQ(printDialog(), nullptr);
    EXPECT_TRUE(pdfRuns.empty());
}

TEST_F(MossGridPrintingTest, IgnoresEveryFrameButTheMainOne) {
    // Each frame asks for a page print and for a finish that would be reported.
    for (const std::string frame : {"same", "sub", "sandboxed", "data"}) {
        page("askFrame('" + frame + "', {action: 'print-pdf', kind: '" + frame + "-page'}); true");
        page("askFrame('" + frame + "', {action: 'print-pdf-finish', id: 'x', kind: '" + frame + "-finish'}); true");
    }
    ASSERT_TRUE(runUntil([&] { return page("Object.keys(window.frameOutcomes).length") == 8; }))
        << page("JSON.stringify(window.frameOutcomes)");
    // The main frame's own failure comes after the frames' messages, which were not heard.
    page("window.webkit.messageHandlers.mossGridPrint.postMessage({action: 'print-pdf-finish', id: 'nobody'}); true");
    ASSERT_TRUE(runUntil([&] { return page("window.printCalls.failed") == 1; }));
    EXPECT_EQ(page("window.printCalls"), (Json{{"failed", 1}, {"finished", 0}}));
    EXPECT_EQ(journalSince(journalStart, "print").size(), 1u);
    EXPECT_EQ(printDialog(), nullptr);
    EXPECT_EQ(pageDialogsClosed, 0);
}

TEST_F(MossGridPrintingTest, MarksOnlyTheMainFramesDocuments) {
    EXPECT_EQ(page("window.MossGridNativePrintVersion"), 2);
    EXPECT_EQ(page("document.getElementById('same').contentWindow.MossGridNativePrintVersion === undefined"), true);
}

TEST_F(MossGridPrintingTest, APagesOwnPrintCallOpensNothingFromAnyFrame) {
    ASSERT_TRUE(loadAndWait(*controller->webView(), "https://mossgrid.test/print/own-calls.html"));
    ASSERT_TRUE(runUntil([&] { return page("window.framesReady") == 2; }));
    PrintDialogWatch watch;
    // A frame of the subdomain, an opaque sandboxed frame allowed dialogs and the page itself
    // call print again and again: nothing opens, and each script goes on at once.
    page("printEverywhere(); true");
    ASSERT_TRUE(runUntil([&] { return page("window.printed.length") == 3; })) << page("window.printed.join()");
    EXPECT_EQ(page("window.printed.sort().join()"), "printed:app.mossgrid.test,printed:opaque,printed:page");
    EXPECT_EQ(watch.shown, 0);
    EXPECT_EQ(pageDialogsClosed, 0);
    EXPECT_EQ(page("window.printCalls"), (Json{{"failed", 0}, {"finished", 0}}));

    // The service still prints through its channel.
    page("printPage(); true");
    ASSERT_TRUE(runUntil([&] { return page("window.printCalls.finished") == 1; }));
    EXPECT_EQ(watch.shown, 1);
}

TEST_F(MossGridPrintingTest, ANewDocumentReleasesWhatTheLastOneWasSending) {
    // A chunk for no transfer is always refused: once the page hears of it, every message before
    // it has been handled.
    const auto handled = [&](int failures) {
        page("window.webkit.messageHandlers.mossGridPrint.postMessage({action: 'print-pdf-chunk', id: 'aucun', "
             "data: ''}); true");
        return runUntil([&] { return page("window.printCalls.failed") == failures; }) &&
               page("window.printCalls.failed") == failures;
    };
    startLargestTransfer("a");
    startLargestTransfer("b");
    ASSERT_TRUE(handled(1));
    EXPECT_EQ(controller->printingForTesting().heldTransferBytesForTesting(), 2 * largestTransfer);
    // The page is reloaded with both documents unfinished: the new document starts afresh.
    ASSERT_TRUE(waitForLoadFinished(*controller->webView(), [&] { controller->reloadPage(); }));
    EXPECT_EQ(controller->printingForTesting().heldTransferBytesForTesting(), 0);
    startLargestTransfer("c");
    startLargestTransfer("d");
    ASSERT_TRUE(handled(1));
    EXPECT_EQ(controller->printingForTesting().heldTransferBytesForTesting(), 2 * largestTransfer);
    // Still capped: one more is refused.
    startLargestTransfer("e");
    ASSERT_TRUE(handled(3));
}

TEST_F(MossGridPrintingTest, AClosedWindowReleasesWhatItsPageWasSending) {
    startLargestTransfer("a");
    ASSERT_TRUE(
        runUntil([&] { return controller->printingForTesting().heldTransferBytesForTesting() == largestTransfer; }));
    // The controller outlives its window here, as the application keeps a closed window's for a while.
    window.reset();
    EXPECT_EQ(controller->printingForTesting().heldTransferBytesForTesting(), 0);
}

TEST_F(MossGridPrintingTest, KeepsTheChosenSettingsAcrossSessions) {
    const std::string path = MossGridPrintSettings::filePath();
    // Saved when this test set its printer; read back as the next session would.
    MossGridPrintSettings::shared().reloadForTesting();
    auto settings = MossGridPrintSettings::shared().settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(std::string(gtk_print_settings_get_printer(settings.get())), filePrinterName());
    // Owner-only, as every settings file, whatever the umask.
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const auto damaged = [&](const std::function<void()>& damage) {
        std::filesystem::remove_all(path);
        damage();
        MossGridPrintSettings::shared().reloadForTesting();
        return !MossGridPrintSettings::shared().settings() && !MossGridPrintSettings::shared().pageSetup();
    };
    EXPECT_TRUE(damaged([&] { std::ofstream(path) << "\xff\xfe pas un fichier de clés [\n= =\n"; }));
    EXPECT_TRUE(damaged([&] { std::filesystem::create_directory(path); }));
    EXPECT_TRUE(damaged([] {}));
    std::filesystem::remove_all(path);
}

} // namespace
} // namespace mossgrid::e2e
