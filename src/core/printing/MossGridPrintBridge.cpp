/*
 * Serves the print channel for main frames of the service family, either asking the controller to
 * print the page or assembling a PDF that the page sends in chunks under an id. A start announces
 * a size, which is reserved at once and counted in heldSize_ against largestHeldSize. Chunks
 * append decoded bytes, finish hands complete data to the controller, and cancel drops the
 * transfer. Refused steps report a native print error through the controller, and configure
 * registers the handler together with the page's marker script.
 */
#include "printing/MossGridPrintBridge.h"

#include "browser/MossGridNavigationPolicy.h"
#include "printing/MossGridBase64.h"
#include "support/MossGridServiceOrigin.h"

#include <glib.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>

namespace mossgrid {
namespace {

using Json = nlohmann::json;

// The pointer refers into the body and stays valid only while the body lives; a missing or
// non-string member gives null.
const std::string* stringMember(const Json& body, std::string_view key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

// The announced size truncated toward zero, or nothing when it is out of range.
std::optional<std::int64_t> announcedSize(const Json& size) {
    if (size.is_number_unsigned()) {
        const auto value = size.get<std::uint64_t>();
        if (value < 1 || value > std::uint64_t(MossGridPrintMessageHandler::largestAnnouncedSize)) return std::nullopt;
        return std::int64_t(value);
    }
    if (size.is_number_integer()) {
        const auto value = size.get<std::int64_t>();
        if (value < 1 || value > MossGridPrintMessageHandler::largestAnnouncedSize) return std::nullopt;
        return value;
    }
    // Callers pass only numbers, so this is a floating value: 2.9 becomes 2, while 0.5 becomes 0
    // and is refused. NaN fails both comparisons and is refused too.
    const double value = std::trunc(size.get<double>());
    if (!(value >= 1.0 && value <= double(MossGridPrintMessageHandler::largestAnnouncedSize))) return std::nullopt;
    return std::int64_t(value);
}

// The transfer's memory is reserved at its start and first written by its chunks. Asking the
// kernel for the pages that a chunk will fill in one call costs much less than one fault for
// each page as the copy reaches it. A kernel that cannot is left to fault them in.
void populateForWriting(std::uint8_t* begin, std::size_t size) {
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // madvise needs a page-aligned address, so the start is rounded down and the length grows to
    // match. With 4096-byte pages, start 0x1010 and size 100 give 0x1000 and 116 bytes. The result
    // is ignored, so a kernel that cannot populate leaves the pages to fault in.
    const auto firstPage = start & ~(pageSize - 1);
    (void)madvise(reinterpret_cast<void*>(firstPage), start + size - firstPage, MADV_POPULATE_WRITE);
}

} // namespace

MossGridPrintMessageHandler::MossGridPrintMessageHandler(std::weak_ptr<MossGridPrintController> controller)
    : controller_(std::move(controller)) {}

void MossGridPrintMessageHandler::didReceive(const MossGridScriptMessage& message) {
    // The sender is judged before the body is looked at, and an unknown action is ignored without
    // a report.
    if (!MossGridPrintBridge::acceptsSender(message.frameInfo)) return;
    if (!message.body.is_object()) return;
    const std::string* action = stringMember(message.body, "action");
    if (!action) return;
    if (*action == "print-pdf") {
        if (auto controller = controller_.lock()) controller->printCurrentPage();
    } else if (*action == "print-pdf-start") {
        startTransfer(message.body);
    } else if (*action == "print-pdf-chunk") {
        appendChunk(message);
    } else if (*action == "print-pdf-finish") {
        finishTransfer(message.body);
    } else if (*action == "print-pdf-cancel") {
        cancelTransfer(message.body);
    }
}

void MossGridPrintMessageHandler::releaseTransfers() {
    // The map and the held count are cleared together so that the count keeps matching the
    // announced sizes of the open transfers.
    transfers_.clear();
    heldSize_ = 0;
}

const MossGridPdfTransfer* MossGridPrintMessageHandler::transferForTesting(const std::string& id) const {
    const auto found = transfers_.find(id);
    return found == transfers_.end() ? nullptr : &found->second;
}

void MossGridPrintMessageHandler::startTransfer(const Json& body) {
    const std::string* id = stringMember(body, "id");
    const auto size = body.find("size");
    // A start without an id or a numeric size is dropped silently, while an out-of-range size is
    // reported.
    if (!id || size == body.end() || !size->is_number()) return;
    const auto expectedSize = announcedSize(*size);
    if (!expectedSize) {
        reportFailure();
        return;
    }
    const auto existing = transfers_.find(*id);
    const std::int64_t replaced = existing == transfers_.end() ? 0 : existing->second.expectedSize;
    // A start that reuses an id gives back the old announced size before the cap is checked. With
    // 10 held, 4 of them the old transfer's, a new size of 6 counts as 12. The old transfer is
    // closed only once the new one passes, so a refused start leaves it open.
    if (heldSize_ - replaced + *expectedSize > largestHeldSize) {
        g_debug("Refused a PDF transfer of %" G_GINT64_FORMAT " bytes: open transfers already hold %" G_GINT64_FORMAT,
                *expectedSize, heldSize_ - replaced);
        reportFailure();
        return;
    }
    if (existing != transfers_.end()) closeTransfer(existing);
    MossGridPdfTransfer transfer{*expectedSize, {}};
    // The announced size is counted against the cap from now on; taking the memory at once
    // spares the copies of a growing buffer.
    transfer.data.reserve(std::size_t(*expectedSize));
    heldSize_ += *expectedSize;
    transfers_.insert_or_assign(*id, std::move(transfer));
}

void MossGridPrintMessageHandler::appendChunk(const MossGridScriptMessage& message) {
    const std::string* id = stringMember(message.body, "id");
    // A chunk that travelled beside the JSON arrives decoded; one inside it is base64 still.
    const auto decoded = message.detachedBytes;
    // When bytes came apart from the JSON, the data member is not consulted.
    const std::string* data = decoded.empty() ? stringMember(message.body, "data") : nullptr;
    const auto decodedSize = !decoded.empty() ? std::optional(decoded.size())
                             : data           ? strictBase64DecodedSize(*data)
                                              : std::nullopt;
    if (!id || !decodedSize) {
        reportFailure();
        return;
    }
    const auto transfer = transfers_.find(*id);
    if (transfer == transfers_.end()) {
        reportFailure();
        return;
    }
    auto& bytes = transfer->second.data;
    // A refused chunk leaves the transfer open with its bytes unchanged.
    if (std::int64_t(bytes.size() + *decodedSize) > transfer->second.expectedSize) {
        reportFailure();
        return;
    }
    const std::size_t offset = bytes.size();
    // The pages are populated before size grows, inside the capacity reserved at the start.
    populateForWriting(bytes.data() + offset, *decodedSize);
    if (!decoded.empty()) {
        bytes.insert(bytes.end(), decoded.begin(), decoded.end());
        return;
    }
    // The bytes are made room for first, and then the text is decoded into them in place.
    bytes.resize(offset + *decodedSize);
    decodeStrictBase64(*data, bytes.data() + offset);
}

void MossGridPrintMessageHandler::finishTransfer(const Json& body) {
    const std::string* id = stringMember(body, "id");
    if (!id) {
        reportFailure();
        return;
    }
    const auto found = transfers_.find(*id);
    if (found == transfers_.end()) {
        reportFailure();
        return;
    }
    // The transfer is closed before its length is checked, so an incomplete one is discarded as
    // well as reported.
    auto transfer = closeTransfer(found);
    if (std::int64_t(transfer.data.size()) != transfer.expectedSize) {
        reportFailure();
        return;
    }
    // If the controller is gone, the finished data is simply dropped.
    if (auto controller = controller_.lock()) controller->printPdfData(std::move(transfer.data));
}

void MossGridPrintMessageHandler::cancelTransfer(const Json& body) {
    const std::string* id = stringMember(body, "id");
    if (!id) return;
    const auto found = transfers_.find(*id);
    if (found != transfers_.end()) closeTransfer(found);
}

MossGridPdfTransfer
MossGridPrintMessageHandler::closeTransfer(std::map<std::string, MossGridPdfTransfer>::iterator transfer) {
    heldSize_ -= transfer->second.expectedSize;
    auto closed = std::move(transfer->second);
    transfers_.erase(transfer);
    return closed;
}

void MossGridPrintMessageHandler::reportFailure() {
    if (auto controller = controller_.lock()) controller->reportNativePrintError();
}

namespace MossGridPrintBridge {

bool acceptsSender(const MossGridFrameInfo& frame) {
    // The sender must be the main frame, with a security origin of the service host or one of its
    // subdomains.
    return frame.isMainFrame &&
           MossGridServiceOrigin::matches(frame.securityOrigin.facts(), MossGridServiceOrigin::Reach::serviceFamily,
                                          MossGridNavigationPolicy::serviceHost());
}

MossGridError printFailure() { return {std::string(errorDomain), errorCode, std::string(failureDescription), {}}; }

void reportNativePrintError(const NativeDiagnosticRecorder& record, MossGridWebView* webView) {
    // The failure is recorded first, and the page is told only when a web view is given.
    record(failureKind, printFailure(), std::nullopt);
    if (webView) webView->evaluateJavaScript(std::string(nativePrintFailedScript));
}

std::shared_ptr<MossGridPrintMessageHandler> configure(MossGridWebViewConfiguration& configuration,
                                                       std::weak_ptr<MossGridPrintController> controller,
                                                       const MossGridBundle& bundle) {
    auto handler = std::make_shared<MossGridPrintMessageHandler>(std::move(controller));
    // The closure shares ownership of the handler, and configure also returns it so the caller can
    // reach it, for instance to release transfers.
    configuration.addScriptMessageHandler(
        std::string(MossGridPrintMessageHandler::name),
        [handler](const MossGridScriptMessage& message) { handler->didReceive(message); });
    const auto marker = bundle.resourceText(markerResourceName, markerResourceExtension);
    // The handler stays registered even without the marker script.
    if (!marker) {
        // Pages then print themselves as they would in any browser.
        g_warning("The print marker script is missing; pages will not use native printing");
        return handler;
    }
    configuration.addUserScript(
        {*marker, MossGridUserScriptInjectionTime::atDocumentStart, MossGridUserScriptFrames::mainFrameOnly});
    return handler;
}

} // namespace MossGridPrintBridge
} // namespace mossgrid
