/*
 * Tests the message handler behind the "mossGridPrint" channel. A page sends print-pdf-start,
 * print-pdf-chunk, print-pdf-finish and print-pdf-cancel messages; the handler builds one byte
 * buffer per transfer id and gives a completed document to the controller's printPdfData. A
 * failure goes to a journal and to the page's nativePrintFailed callback, and a plain print-pdf
 * prints the page itself. The fixture wires a recording controller and a fake web view to one
 * handler. A table of message sequences checks the transfer rules, and separate tests cover the
 * frame check, the cap on held bytes, release, a vanished controller, installation of the marker
 * script and the strict base64 decoder.
 */
#include "browser/MossGridNavigationPolicy.h"
#include "diagnostics/MossGridDiagnosticsBridge.h"
#include "engine/MossGridFakeWebView.h"
#include "printing/MossGridBase64.h"
#include "printing/MossGridPrintBridge.h"
#include "support/MossGridFixedBundle.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

using Json = nlohmann::json;
using testing::MossGridFakeWebView;

// The handler only hears this host over https, so every message defaults to coming from this
// address in the main frame.
const std::string host = MossGridNavigationPolicy::serviceHost();
const std::string serviceAddress = "https://" + host + "/imprimer";

// The document the page sends: byte i of every transfer has the same value, so a printed
// document can be compared with what was sent whatever its length.
std::uint8_t documentByte(std::size_t index) { return static_cast<std::uint8_t>(index * 31 + 7); }

// g_base64_encode writes the standard alphabet with padding into a newly allocated C string, which
// is copied into the result before g_free releases it.
std::string base64(const std::uint8_t* bytes, std::size_t size) {
    gchar* text = g_base64_encode(bytes, size);
    std::string result(text);
    g_free(text);
    return result;
}

// The slice [from, from + count) of the document, as the page encodes one chunk.
std::string slice(std::size_t from, std::size_t count) {
    // Bytes are taken from offset from, not from zero, so a chunk carries exactly the bytes at its
    // place in the document. For example, slice(600, 400) holds documentByte(600) through
    // documentByte(999).
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = documentByte(from + i);
    return base64(bytes.data(), bytes.size());
}

// The size and data builders take Json rather than numbers or strings, so rows can send strings,
// booleans, null, doubles and out-of-range integers where the handler expects a number or base64
// text.
Json start(const std::string& id, Json size) { return {{"action", "print-pdf-start"}, {"id", id}, {"size", size}}; }
Json chunk(const std::string& id, Json data) { return {{"action", "print-pdf-chunk"}, {"id", id}, {"data", data}}; }
Json chunk(const std::string& id, std::size_t from, std::size_t count) { return chunk(id, slice(from, count)); }
Json finish(const std::string& id) { return {{"action", "print-pdf-finish"}, {"id", id}}; }
Json cancel(const std::string& id) { return {{"action", "print-pdf-cancel"}, {"id", id}}; }

// Stands in for the browser controller: counts what it is asked, and reports as the real one
// does, into a list of journalled failures and the fake web view.
class RecordingController final : public MossGridPrintController {
public:
    // One call of the report sink: its kind, its optional error and its optional address.
    struct Recorded {
        std::string kind;
        std::optional<MossGridError> error;
        std::optional<MossGridUrl> url;
    };

    void printCurrentPage() override { ++pagePrints; }
    void printPdfData(std::vector<std::uint8_t> data) override { printed.push_back(std::move(data)); }
    // Goes through the bridge's own reporting with a sink that appends to journal. The view comes
    // from the weak pointer, so once the fixture drops its web view, lock() yields null and only
    // the journal receives the failure.
    void reportNativePrintError() override {
        MossGridPrintBridge::reportNativePrintError(
            [this](std::string_view kind, const std::optional<MossGridError>& error,
                   const std::optional<MossGridUrl>& url) {
                journal.push_back({std::string(kind), error, url});
            },
            webView.lock().get());
    }

    std::weak_ptr<MossGridWebView> webView;
    int pagePrints = 0;
    // Each completed document in the order printPdfData received it.
    std::vector<std::vector<std::uint8_t>> printed;
    std::vector<Recorded> journal;
};

// With present false the resource map stays empty, so configure finds no marker script to install.
testing::MossGridFixedBundle bundleWithMarker(bool present) {
    std::map<std::string, std::string> resources;
    if (present) resources.emplace("mossgrid-print.js", "window.MossGridNativePrintVersion = 2;\n");
    return testing::MossGridFixedBundle("1.1.3", "7", std::move(resources));
}

class PrintBridgeTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingController> controller = std::make_shared<RecordingController>();
    std::shared_ptr<MossGridFakeWebView> webView = std::make_shared<MossGridFakeWebView>();
    // DoesNothingOnceTheControllerIsGone resets the fixture's pointer to this controller and
    // expects the handler to fall silent.
    MossGridPrintMessageHandler handler{controller};

    PrintBridgeTest() { controller->webView = webView; }

    // Every message goes to the "mossGridPrint" channel with the fixture's web view. It defaults
    // to the main frame of the service address, which HearsOnlyTheMainFrameOfTheServiceOverHttps
    // overrides.
    void post(const Json& body, const MossGridFrameInfo& frame = MossGridFakeWebView::frame(serviceAddress)) {
        handler.didReceive({"mossGridPrint", body, frame, webView});
    }

    // A chunk of the document whose bytes travelled decoded beside the JSON of the rest.
    void postDecoded(const std::string& id, std::size_t from, std::size_t count) {
        // The body carries only the action and id, with no data field. The bytes go in
        // detachedBytes, and the same buffer is handed over as detachedBytesOwner.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(count);
        for (std::size_t i = 0; i < count; ++i)
            (*bytes)[i] = documentByte(from + i);
        MossGridScriptMessage message{"mossGridPrint",
                                      {{"action", "print-pdf-chunk"}, {"id", id}},
                                      MossGridFakeWebView::frame(serviceAddress),
                                      webView};
        message.detachedBytes = *bytes;
        message.detachedBytesOwner = bytes;
        handler.didReceive(message);
    }

    // One report is one journalled failure and one call of the page's failure callback.
    int reports() const {
        // Counts evaluations of the page callback and requires the same number of journal entries,
        // so a report that reaches only one of the two places fails here.
        int calls = 0;
        for (const auto& evaluation : webView->evaluations)
            if (evaluation.source == "window.MossGridPdfPrint?.nativePrintFailed?.()") ++calls;
        EXPECT_EQ(std::size_t(calls), controller->journal.size());
        return calls;
    }

    // Whether the open transfers are exactly these, each holding the first bytes of the document.
    void expectOpenTransfers(const std::map<std::string, std::size_t>& expected) {
        // Chunks append in order from byte zero, so an open transfer that has received size bytes
        // must hold the document's first size bytes.
        EXPECT_EQ(handler.openTransfersForTesting(), expected.size());
        for (const auto& [id, size] : expected) {
            SCOPED_TRACE("transfer \"" + id + "\"");
            const auto* transfer = handler.transferForTesting(id);
            ASSERT_TRUE(transfer);
            ASSERT_EQ(transfer->data.size(), size);
            for (std::size_t b = 0; b < size; ++b)
                ASSERT_EQ(transfer->data[b], documentByte(b));
        }
    }
};

// The transfer rules, each row a conversation with the page and what it leaves behind.
struct TransferCase {
    const char* name;
    std::vector<Json> messages;
    // Expected failures, each counted once in the journal and once in the page callback.
    int reports;
    // Sizes of the documents printPdfData must receive, in order. Each must equal the document's
    // first bytes.
    std::vector<std::size_t> printedSizes;
    std::map<std::string, std::size_t> openTransfers; // id → bytes received
};

// Lets gtest name a failing row by its name instead of dumping its messages.
void PrintTo(const TransferCase& row, std::ostream* out) { *out << row.name; }

class PrintTransferRulesTest : public PrintBridgeTest, public ::testing::WithParamInterface<TransferCase> {};

// Posts the row's messages in order. No row sends a plain print-pdf, so pagePrints must stay at
// zero.
TEST_P(PrintTransferRulesTest, FollowsTheTransferRules) {
    const auto& row = GetParam();
    for (const auto& message : row.messages)
        post(message);
    // Counts are traced per row. In IgnoresAStartWithoutAStringIdOrANumericSize, the six malformed
    // starts are ignored without a report, so only the last chunk, finding no transfer, is
    // reported: 1.
    EXPECT_EQ(reports(), row.reports);
    // In KeepsAnOpenTransferWhenAStartIsIgnoredOrRefused, the string size is ignored and the zero
    // size is refused with one report. Neither touches "a", which keeps its 4 bytes, takes bytes 4
    // to 9 and prints 10.
    ASSERT_EQ(controller->printed.size(), row.printedSizes.size());
    for (std::size_t i = 0; i < row.printedSizes.size(); ++i) {
        const auto& document = controller->printed[i];
        ASSERT_EQ(document.size(), row.printedSizes[i]);
        for (std::size_t b = 0; b < document.size(); ++b)
            ASSERT_EQ(document[b], documentByte(b)) << "byte " << b << " of document " << i;
    }
    EXPECT_EQ(controller->pagePrints, 0);
    expectOpenTransfers(row.openTransfers);
}

// In ReportsAChunkPastTheAnnouncedSizeThenTheFinish, 600 + 401 = 1001 exceeds 1000 and is
// reported. The finish then holds 600 of 1000 bytes, is reported as short and ends the transfer,
// so the last chunk finds none: 3. In ReportsSizesOutOfRange, 0.9 truncates to 0, so all seven
// starts are refused, plus the orphan chunk: 8. In
// ReportsChunksThatAreNotStrictBase64AndKeepsTheBytes, six bad data values and the two chunks
// missing a field make 8, while "a" keeps its 3 bytes and completes at 6.
const TransferCase transferCases[] = {
    {"PrintsADocumentSentInTwoChunks",
     {start("a", 1000), chunk("a", 0, 600), chunk("a", 600, 400), finish("a")},
     0,
     {1000},
     {}},
    {"ReportsAChunkPastTheAnnouncedSizeThenTheFinish",
     {start("a", 1000), chunk("a", 0, 600), chunk("a", 600, 401), finish("a"), chunk("a", 600, 400)},
     3,
     {},
     {}},
    {"ReportsAShortFinishAndAgainWhenNothingIsLeft",
     {start("a", 1000), chunk("a", 0, 999), finish("a"), finish("a")},
     2,
     {},
     {}},
    {"ReportsSizesOutOfRange",
     {start("a", 0), start("a", -1), start("a", 268435457), start("a", 0.9), start("a", -0.5), start("a", 1e300),
      start("a", std::numeric_limits<std::uint64_t>::max()), chunk("a", 0, 1)},
     8,
     {},
     {}},
    {"TruncatesTheSizeTowardZero",
     {start("a", 3.99), chunk("a", 0, 3), finish("a"), start("b", 1.0), chunk("b", 0, 1), finish("b")},
     0,
     {3, 1},
     {}},
    {"IgnoresAStartWithoutAStringIdOrANumericSize",
     {start("a", "1000"),
      {{"action", "print-pdf-start"}, {"id", "a"}},
      {{"action", "print-pdf-start"}, {"size", 10}},
      {{"action", "print-pdf-start"}, {"id", 7}, {"size", 10}},
      start("a", true),
      start("a", nullptr),
      chunk("a", 0, 1)},
     1,
     {},
     {}},
    {"KeepsAnOpenTransferWhenAStartIsIgnoredOrRefused",
     {start("a", 10), chunk("a", 0, 4), start("a", "10"), start("a", 0), chunk("a", 4, 6), finish("a")},
     1,
     {10},
     {}},
    {"RestartsATransferFromZeroOnASecondStart",
     {start("a", 10), chunk("a", 0, 4), start("a", 10), chunk("a", 0, 10), finish("a")},
     0,
     {10},
     {}},
    {"ReportsChunksThatAreNotStrictBase64AndKeepsTheBytes",
     {start("a", 6),
      chunk("a", 0, 3),
      chunk("a", "AAEC\nAwQF"),
      chunk("a", "AAEC AwQF"),
      chunk("a", "AAE"),
      chunk("a", "AA=C"),
      chunk("a", "-_-_"),
      chunk("a", 12),
      {{"action", "print-pdf-chunk"}, {"id", "a"}},
      {{"action", "print-pdf-chunk"}, {"data", "AAAA"}},
      chunk("a", 3, 3),
      finish("a")},
     8,
     {6},
     {}},
    {"AcceptsAnEmptyChunk", {start("a", 2), chunk("a", ""), chunk("a", 0, 2), chunk("a", ""), finish("a")}, 0, {2}, {}},
    {"ReportsAChunkForAnIdWithoutATransfer", {chunk("a", 0, 2), start("b", 2), chunk("a", 0, 2)}, 2, {}, {{"b", 0}}},
    {"CancelsSilentlyAndReportsLaterChunks",
     {start("a", 2),
      chunk("a", 0, 1),
      cancel("a"),
      cancel("a"),
      cancel("nobody"),
      {{"action", "print-pdf-cancel"}, {"id", 3}},
      chunk("a", 1, 1),
      finish("a")},
     2,
     {},
     {}},
    {"ReportsAFinishWithoutAStringId",
     {start("a", 1), chunk("a", 0, 1), {{"action", "print-pdf-finish"}}, {{"action", "print-pdf-finish"}, {"id", 1}}},
     2,
     {},
     {{"a", 1}}},
    {"KeepsSeveralTransfersApartTheEmptyIdIncluded",
     {start("", 3), start("b", 2), chunk("", 0, 2), chunk("b", 0, 2), chunk("", 2, 1), finish("b"), finish("")},
     0,
     {2, 3},
     {}},
    {"IgnoresBodiesWithoutAKnownAction",
     {Json("print-pdf"),
      Json::array({"print-pdf"}),
      Json(nullptr),
      Json::object(),
      {{"action", 1}},
      {{"action", "PRINT-PDF"}},
      {{"action", "print-pdf-chunks"}, {"id", "a"}}},
     0,
     {},
     {}},
};

// Each row runs as its own test named by its name field, so names must be distinct identifiers.
INSTANTIATE_TEST_SUITE_P(Rules, PrintTransferRulesTest, ::testing::ValuesIn(transferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A chunk whose bytes travelled decoded is the same chunk as its base64 inside the JSON, and
// keeps every rule of one.
TEST_F(PrintBridgeTest, TakesAChunkThatTravelledDecodedAsItsBase64) {
    // Three chunks, decoded, base64 and decoded, must fill one transfer of 3 * piece + 2 bytes
    // with the document's bytes in order.
    constexpr std::size_t piece = 49152;
    post(start("a", 3 * piece + 2));
    postDecoded("a", 0, piece);
    post(chunk("a", piece, piece));
    postDecoded("a", 2 * piece, piece + 2);
    expectOpenTransfers({{"a", 3 * piece + 2}});
    EXPECT_EQ(reports(), 0);
    // Past the announced size, or for a transfer that is not open: refused, nothing kept.
    post(start("b", piece));
    // One byte past b's announced size is refused, yet b stays open with nothing received. "c" was
    // never started, so its chunk is reported too.
    postDecoded("b", 0, piece + 1);
    postDecoded("c", 0, piece);
    EXPECT_EQ(reports(), 2);
    expectOpenTransfers({{"a", 3 * piece + 2}, {"b", 0}});
    post(finish("a"));
    ASSERT_EQ(controller->printed.size(), 1u);
    EXPECT_EQ(controller->printed[0].size(), 3 * piece + 2);
}

TEST_F(PrintBridgeTest, CapsWhatOpenTransfersHoldTogether) {
    // The steps below imply the held total may reach two announced maxima but not one byte more.
    // The cap counts announced sizes, not bytes received: a holds 5 bytes yet counts as largest.
    constexpr std::int64_t largest = MossGridPrintMessageHandler::largestAnnouncedSize;
    post(start("a", largest));
    post(chunk("a", 0, 5));
    post(start("b", largest));
    EXPECT_EQ(reports(), 0);
    // One byte more than the cap: refused, and the open transfers stay as they were.
    post(start("c", 1));
    EXPECT_EQ(reports(), 1);
    expectOpenTransfers({{"a", 5}, {"b", 0}});
    // A replacement gives back what it replaces.
    post(start("b", largest));
    EXPECT_EQ(reports(), 1);
    // A transfer that ends, cancelled or finished, frees its share.
    post(cancel("b"));
    post(start("c", 1));
    EXPECT_EQ(reports(), 1);
    post(start("d", largest));
    EXPECT_EQ(reports(), 2);
    post(finish("a"));
    EXPECT_EQ(reports(), 3);
    post(start("d", largest));
    EXPECT_EQ(reports(), 3);
    expectOpenTransfers({{"c", 0}, {"d", 0}});
}

TEST_F(PrintBridgeTest, ReleasingTheTransfersGivesTheCapBack) {
    constexpr std::int64_t largest = MossGridPrintMessageHandler::largestAnnouncedSize;
    post(start("a", largest));
    post(chunk("a", 0, 5));
    post(start("b", largest));
    post(start("c", 1));
    EXPECT_EQ(reports(), 1);
    // The document that opened them is gone: nothing it sent is kept, and nothing is reported.
    handler.releaseTransfers();
    EXPECT_EQ(reports(), 1);
    expectOpenTransfers({});
    EXPECT_EQ(handler.heldSizeForTesting(), 0);
    post(start("c", largest));
    post(start("d", largest));
    EXPECT_EQ(reports(), 1);
    expectOpenTransfers({{"c", 0}, {"d", 0}});
    // The old document's transfers are unknown from now on.
    post(chunk("a", 5, 1));
    EXPECT_EQ(reports(), 2);
}

TEST_F(PrintBridgeTest, HearsOnlyTheMainFrameOfTheServiceOverHttps) {
    // Uppercasing the host checks that the host comparison ignores case.
    std::string upper = host;
    for (char& c : upper)
        c = static_cast<char>(g_ascii_toupper(c));
    const struct {
        MossGridFrameInfo frame;
        bool accepted;
    } cases[] = {
        {MossGridFakeWebView::frame("https://" + host + "/"), true},
        {MossGridFakeWebView::frame("https://" + upper + "/"), true},
        {MossGridFakeWebView::frame("https://app." + host + ":8443/"), true},
        {MossGridFakeWebView::frame("https://" + host + "/", false), false},
        {MossGridFakeWebView::frame("https://app." + host + "/", false), false},
        {MossGridFakeWebView::frame("http://" + host + "/"), false},
        {MossGridFakeWebView::frame("https://evil" + host + "/"), false},
        {MossGridFakeWebView::frame("https://" + host + ".other.test/"), false},
        {MossGridFakeWebView::frame("https://other.test/"), false},
        // An opaque origin: a sandboxed document or a data: address.
        {MossGridFrameInfo{true, {}, MossGridUrl::parse("https://" + host + "/")}, false},
    };
    // Each accepted frame adds one page print and three reports: the zero size, then the chunk and
    // the finish for z, which was never started. The repeated start of y replaces the previous
    // one, so at most one transfer is ever open. A refused frame changes nothing.
    int accepted = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.frame.securityOrigin.protocol + "://" + row.frame.securityOrigin.host +
                     (row.frame.isMainFrame ? " (main frame)" : " (subframe)"));
        post({{"action", "print-pdf"}}, row.frame);
        post(start("x", 0), row.frame);    // reported when heard
        post(start("y", 1), row.frame);    // opens when heard
        post(chunk("z", 0, 1), row.frame); // reported when heard
        post(finish("z"), row.frame);      // reported when heard
        if (row.accepted) ++accepted;
        EXPECT_EQ(controller->pagePrints, accepted);
        EXPECT_EQ(reports(), 3 * accepted);
        EXPECT_EQ(handler.openTransfersForTesting(), accepted ? 1u : 0u);
    }
}

// An unknown id is a transfer failure whose report has kind "print", an error in domain
// "MossGridPrint" with code 1, and no address.
TEST_F(PrintBridgeTest, ReportsAFailureToTheJournalAndThePage) {
    post(chunk("nobody", 0, 1));
    ASSERT_EQ(controller->journal.size(), 1u);
    const auto& recorded = controller->journal.front();
    EXPECT_EQ(recorded.kind, "print");
    ASSERT_TRUE(recorded.error);
    EXPECT_EQ(recorded.error->domain, "MossGridPrint");
    EXPECT_EQ(recorded.error->code, 1);
    EXPECT_EQ(recorded.error->description, "Le transfert ou l’ouverture du PDF pour l’impression a échoué.");
    EXPECT_FALSE(recorded.url);
    ASSERT_EQ(webView->evaluations.size(), 1u);
    EXPECT_EQ(webView->evaluations.front().source, "window.MossGridPdfPrint?.nativePrintFailed?.()");
    // The callback is evaluated without asking for its completion.
    EXPECT_FALSE(webView->evaluations.front().wantsCompletion);

    // The journal event that the diagnostics bridge makes of it.
    const auto event = MossGridDiagnosticsBridge::nativeEvent(recorded.kind, recorded.error, recorded.url,
                                                              MossGridUrl::parse(serviceAddress));
    EXPECT_EQ(event, (Json{{"kind", "print"},
                           {"level", "error"},
                           {"page", serviceAddress},
                           {"message", "MossGridPrint (1) : Le transfert ou l’ouverture du PDF pour l’impression a "
                                       "échoué."}}));

    // Without a web view the failure is still journalled.
    webView.reset();
    post(finish("nobody"));
    EXPECT_EQ(controller->journal.size(), 2u);
}

TEST_F(PrintBridgeTest, PrintsThePageItselfWithoutACallbackOfItsOwn) {
    // A plain print-pdf ignores any id and prints the page directly, with no transfer, no PDF and
    // no callback evaluation.
    post({{"action", "print-pdf"}, {"id", "ignored"}});
    EXPECT_EQ(controller->pagePrints, 1);
    EXPECT_TRUE(webView->evaluations.empty());
    EXPECT_TRUE(controller->printed.empty());
}

TEST_F(PrintBridgeTest, DoesNothingOnceTheControllerIsGone) {
    // The messages still pass through the transfer rules, so a ends even though no print or report
    // reaches anyone.
    post(start("a", 2));
    controller.reset();
    post({{"action", "print-pdf"}});
    post(start("b", 0));
    post(chunk("a", 0, 2));
    post(chunk("a", 0, 1));
    post(finish("a"));
    post(finish("a"));
    EXPECT_TRUE(webView->evaluations.empty());
    // The transfer still ended.
    EXPECT_EQ(handler.openTransfersForTesting(), 0u);
}

TEST(PrintBridgeInstallTest, RegistersTheChannelAndTheMarkerInTheMainFrame) {
    auto controller = std::make_shared<RecordingController>();
    MossGridWebViewConfiguration configuration;
    // configure both registers the handler on the configuration and returns it.
    const auto handler = MossGridPrintBridge::configure(configuration, controller, bundleWithMarker(true));
    ASSERT_TRUE(handler);
    ASSERT_EQ(configuration.userScripts().size(), 1u);
    const auto& marker = configuration.userScripts().front();
    EXPECT_EQ(marker.source, "window.MossGridNativePrintVersion = 2;\n");
    EXPECT_EQ(marker.injectionTime, MossGridUserScriptInjectionTime::atDocumentStart);
    // The marker runs at document start and only in the main frame, the only frame the handler
    // listens to anyway.
    EXPECT_EQ(marker.frames, MossGridUserScriptFrames::mainFrameOnly);

    // The fake view is built from the configuration, so its channel reaches the handler that
    // configure registered.
    auto webView = std::make_shared<MossGridFakeWebView>(std::move(configuration));
    ASSERT_TRUE(webView->post("mossGridPrint", {{"action", "print-pdf"}}, MossGridFakeWebView::frame(serviceAddress)));
    EXPECT_EQ(controller->pagePrints, 1);
    // The returned handler is the one the channel delivers to.
    ASSERT_TRUE(webView->post("mossGridPrint", start("t", 3), MossGridFakeWebView::frame(serviceAddress)));
    EXPECT_EQ(handler->openTransfersForTesting(), 1u);

    // Without its marker the channel still works; pages just do not learn of it.
    MossGridWebViewConfiguration bare;
    // With no marker resource, configure adds no user script but still registers the
    // "mossGridPrint" handler.
    MossGridPrintBridge::configure(bare, controller, bundleWithMarker(false));
    EXPECT_TRUE(bare.userScripts().empty());
    EXPECT_TRUE(bare.scriptMessageHandler("mossGridPrint"));
}

TEST(PrintBridgeInstallTest, ShipsTheMarkerScript) {
    // The main bundle's marker must match the text used in bundleWithMarker exactly.
    const auto marker = MossGridBundle::main().resourceText("mossgrid-print", "js");
    ASSERT_TRUE(marker);
    EXPECT_EQ(*marker, "window.MossGridNativePrintVersion = 2;\n");
}

TEST(StrictBase64Test, DecodesWhatTheStandardEncoderWrites) {
    // Lengths 0 to 69 cover every remainder modulo 3, so encodings without padding, with one "="
    // and with two are all decoded. Starting each slice at offset size varies the bytes with the
    // length.
    for (std::size_t size = 0; size < 70; ++size) {
        SCOPED_TRACE(size);
        const std::string text = slice(size, size);
        const auto decodedSize = strictBase64DecodedSize(text);
        ASSERT_EQ(decodedSize, size);
        std::vector<std::uint8_t> decoded(size);
        decodeStrictBase64(text, decoded.data());
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(decoded[i], documentByte(size + i));
    }
}

TEST(StrictBase64Test, RefusesEverythingElse) {
    using namespace std::string_view_literals;
    // Refused inputs include lengths not a multiple of four, padding out of place or alone, line
    // breaks, spaces, the URL-safe alphabet, a non-ASCII byte, an embedded NUL and a trailing
    // CRLF. "AB\x80" and "D" are separate literals so D is not read as another hex digit of the
    // escape. The sv suffix keeps the NUL in "ABC\0".
    for (const auto text : {"A"sv, "AB"sv, "ABC"sv, "AB="sv, "ABCDE"sv, "A==="sv, "===="sv, "AB=C"sv, "=ABC"sv,
                            "AB==AB=="sv, "AB\nCD"sv, " ABC"sv, "ABC "sv, "AB-_"sv, "AB_D"sv,
                            "AB\x80"
                            "D"sv,
                            "ABC\0"sv, "QUJD\r\n"sv}) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(strictBase64DecodedSize(text));
    }
}

} // namespace
} // namespace mossgrid
