#pragma once

#include "engine/MossGridEngine.h"
#include "support/MossGridBundle.h"
#include "support/MossGridError.h"
#include "support/MossGridUrl.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// One PDF on its way from the page.
struct MossGridPdfTransfer {
    // The byte length that the page announced at the start.
    std::int64_t expectedSize = 0;
    // The bytes received so far, in the order of the chunks.
    std::vector<std::uint8_t> data;
};

// What the print channel asks of the browser controller that owns it. The GTK layer prints;
// unit tests stand in for it.
class MossGridPrintController {
public:
    virtual ~MossGridPrintController() = default;

    // Prints what the web view shows, then tells the page once the print dialog has closed.
    virtual void printCurrentPage() = 0;
    // Prints the bytes of a PDF document; failures are reported.
    virtual void printPdfData(std::vector<std::uint8_t> data) = 0;
    // Journals a print failure and tells the page.
    virtual void reportNativePrintError() = 0;
};

// Receives the page's print requests and the PDF documents it hands over in base64 chunks.
// It holds its controller weakly: when the controller is gone nothing is printed or reported.
class MossGridPrintMessageHandler {
public:
    static constexpr std::string_view name = "mossGridPrint";
    static constexpr std::int64_t largestAnnouncedSize = 268435456;
    // What all open transfers together may come to hold. Each transfer counts with its
    // announced size from its start, so one page cannot make the application hold gigabytes.
    static constexpr std::int64_t largestHeldSize = 536870912;

    explicit MossGridPrintMessageHandler(std::weak_ptr<MossGridPrintController> controller);

    // Main thread: every message that a frame posts to the channel.
    void didReceive(const MossGridScriptMessage& message);

    // Drops every open transfer and what it held against the cap: the document that opened them
    // is gone (the main frame committed a new one, or the window closed).
    void releaseTransfers();

    const MossGridPdfTransfer* transferForTesting(const std::string& id) const;
    std::size_t openTransfersForTesting() const { return transfers_.size(); }
    std::int64_t heldSizeForTesting() const { return heldSize_; }

private:
    void startTransfer(const nlohmann::json& body);
    void appendChunk(const MossGridScriptMessage& message);
    void finishTransfer(const nlohmann::json& body);
    void cancelTransfer(const nlohmann::json& body);
    // Removes the transfer and gives back what it held against the cap.
    MossGridPdfTransfer closeTransfer(std::map<std::string, MossGridPdfTransfer>::iterator transfer);
    void reportFailure();

    std::weak_ptr<MossGridPrintController> controller_;
    std::map<std::string, MossGridPdfTransfer> transfers_;
    // The sum of the announced sizes of the open transfers.
    std::int64_t heldSize_ = 0;
};

namespace MossGridPrintBridge {

inline constexpr std::string_view markerResourceName = "mossgrid-print";
inline constexpr std::string_view markerResourceExtension = "js";
inline constexpr std::string_view errorDomain = "MossGridPrint";
inline constexpr long errorCode = 1;
inline constexpr std::string_view failureDescription = "Le transfert ou l’ouverture du PDF pour l’impression a échoué.";
inline constexpr std::string_view failureKind = "print";
inline constexpr std::string_view nativePrintFailedScript = "window.MossGridPdfPrint?.nativePrintFailed?.()";
inline constexpr std::string_view finishNativePrintScript = "window.MossGridPdfPrint?.finishNativePrint?.()";

// Only the main frame of an https page of the service host or a subdomain may print.
bool acceptsSender(const MossGridFrameInfo& frame);

// The error of every print failure.
MossGridError printFailure();

using NativeDiagnosticRecorder = std::function<void(std::string_view kind, const std::optional<MossGridError>& error,
                                                    const std::optional<MossGridUrl>& url)>;

// Journals a print failure through the recorder, then tells the page shown in the web view,
// if there is one.
void reportNativePrintError(const NativeDiagnosticRecorder& record, MossGridWebView* webView);

// Registers the channel, then the marker that tells the main frame's documents that native
// printing is there. The handler is returned so that its owner can release its transfers.
std::shared_ptr<MossGridPrintMessageHandler> configure(MossGridWebViewConfiguration& configuration,
                                                       std::weak_ptr<MossGridPrintController> controller,
                                                       const MossGridBundle& bundle);

} // namespace MossGridPrintBridge
} // namespace mossgrid
