// A 256 MiB document handed over in 4 MiB chunks from page script, through the web-process
// extension and the print channel of a real web view, to a finished transfer that is not
// printed. Prints the throughput (MiB of document per second), the user interface process's
// peak memory above what it held before, and where the time goes. It asserts only that the
// transfer arrives whole.

#include "MossGridE2E.h"
#include "engine/MossGridWebKitWebView.h"

#include "browser/MossGridNavigationPolicy.h"
#include "diagnostics/MossGridJournalFolder.h"
#include "engine/MossGridScriptMessageDecoding.h"
#include "engine/MossGridScriptMessageParameters.h"
#include "printing/MossGridBase64.h"
#include "printing/MossGridPrintBridge.h"
#include "support/MossGridBundle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace mossgrid::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// 268435456 bytes is 256 MiB and 4194304 is 4 MiB, so the page sends 64 chunks; both values go to
// the page's runTransfer and into every printed figure.
constexpr std::int64_t documentBytes = 268435456;
constexpr std::int64_t chunkBytes = 4194304;
constexpr double mebibyte = 1048576.0;
// The goals only scale the printed ratios; nothing asserts against them, so a slow run still
// passes.
constexpr double goalMebibytesPerSecond = 150.0;
constexpr double goalPeakMemoryRatio = 1.2;

// Stands in for the browser controller: notes when the transfer finished instead of printing.
class FinishLine final : public MossGridPrintController {
public:
    // The bench drives only the PDF path, so a page print does nothing here.
    void printCurrentPage() override {}
    // Runs once the whole document has arrived; the time it records ends the measured interval,
    // and the size is compared with documentBytes afterwards.
    void printPdfData(std::vector<std::uint8_t> data) override {
        finishedAt = Clock::now();
        receivedBytes = data.size();
    }
    // Counted here and asserted to be zero by transfer once the figures are taken.
    void reportNativePrintError() override { ++failures; }

    // Empty until printPdfData runs; runUntil polls it to know that the transfer ended.
    std::optional<Clock::time_point> finishedAt;
    std::size_t receivedBytes = 0;
    int failures = 0;
};

// kB, from /proc/self/status.
long statusField(const char* name) {
    // Each line holds a field name followed by a number in kB; std::stol skips the spaces after
    // the name and stops at the unit. An absent field gives -1.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size()));
    return -1;
}

// Restarts the peak resident size from the current one.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// User plus system processor time of the whole process, in seconds, joining the whole-second and
// microsecond parts.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Builds a fresh web view for each run, so the two runs share no page state; encodeEachChunk
// chooses whether page script encodes every chunk or posts one prepared chunk again and again.
void transfer(bool encodeEachChunk) {
    auto finishLine = std::make_shared<FinishLine>();
    MossGridWebViewConfiguration configuration;
    // The FinishLine takes the print controller's place, so a finished transfer is timed but never
    // printed.
    MossGridPrintBridge::configure(configuration, finishLine, MossGridBundle::main());
    auto webView = MossGridWebKitWebView::create(std::move(configuration));
    MossGridTestWindow window(webView->widget());
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/print/bench.html"));

    // The peak is reset after the page has loaded, so VmHWM later measures only what the transfer
    // added.
    resetPeakMemory();
    const long residentBefore = statusField("VmRSS:");
    const double cpuBefore = cpuSeconds();
    // Timing starts before the script is posted, so with encodeEachChunk the page's encoding
    // counts against the throughput.
    const auto started = Clock::now();
    // runTransfer gets the document size, the chunk size and the encoding choice; the evaluation
    // gets a limit of 600, as does the wait below.
    const auto posted = evaluate(*webView,
                                 "runTransfer(" + std::to_string(documentBytes) + ", " + std::to_string(chunkBytes) +
                                     ", " + (encodeEachChunk ? "true" : "false") + "); true",
                                 600);
    ASSERT_TRUE(posted.ok()) << posted.error().description;
    ASSERT_TRUE(runUntil([&] { return finishLine->finishedAt.has_value(); }, 600));
    const double seconds = std::chrono::duration<double>(*finishLine->finishedAt - started).count();
    const double uiCpu = cpuSeconds() - cpuBefore;
    // Both readings are in kB: 1048576 before and a peak of 1363148 give 314572 kB, about 307 MiB
    // above.
    const long peakExtra = statusField("VmHWM:") - residentBefore;
    // Asserted after the figures are taken, so the checks add nothing to them.
    ASSERT_EQ(finishLine->receivedBytes, std::size_t(documentBytes));
    ASSERT_EQ(finishLine->failures, 0);
    // Read only after the transfer, so it holds the page's totals, pageMs and encodeMs, in
    // milliseconds.
    const auto pageTimes = evaluate(*webView, "window.benchResult").value();

    std::printf("\n%s\n", encodeEachChunk ? "The page encodes every chunk (what a page does):"
                                          : "The page posts one encoded chunk again and again (the channel alone):");
    // For example, 256 MiB in 1.6 s gives 160 MiB/s, printed as 1.07 x the 150 MiB/s goal.
    const double throughput = documentBytes / mebibyte / seconds;
    std::printf("  %.0f MiB in %lld chunks of %.0f MiB: %.2f s, %.1f MiB/s, %.2f x the goal of %.0f MiB/s\n",
                documentBytes / mebibyte, static_cast<long long>(documentBytes / chunkBytes), chunkBytes / mebibyte,
                seconds, throughput, throughput / goalMebibytesPerSecond, goalMebibytesPerSecond);
    // 268435456 / 4194304 = 64 chunks, used to turn totals into figures per chunk.
    const double chunks = double(documentBytes / chunkBytes);
    const double pageMs = pageTimes["pageMs"].get<double>();
    const double encodeMs = pageTimes["encodeMs"].get<double>();
    // Posting one chunk is the page total minus encoding, spread over the 64 chunks: 2000 ms and
    // 800 ms give 18.75 ms.
    std::printf("  page script: %.2f s in all, of which %.2f s making and encoding chunks; posting one chunk "
                "%.1f ms\n",
                pageMs / 1000, encodeMs / 1000, (pageMs - encodeMs) / chunks);
    // peakExtra is in kB, so peakExtra * 1024 / documentBytes is the peak as a multiple of the
    // document: 307 MiB above for 256 MiB prints 1.20 x, right at the goal.
    std::printf("  user interface process: %.2f s of processor time (%.1f ms a chunk); peak memory %.1f MiB above "
                "the %.1f MiB it held before (%.2f x the document; goal: at most %.2f x)\n",
                uiCpu, uiCpu * 1000 / chunks, peakExtra / 1024.0, residentBefore / 1024.0,
                peakExtra * 1024.0 / double(documentBytes), goalPeakMemoryRatio);
}

// What one chunk costs in the user interface process, step by step.
void chunkCosts() {
    // One 4 MiB chunk of a single repeated byte; its base64 form is 4 * ceil(4194304 / 3) =
    // 5592408 characters.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(chunkBytes), 0x25);
    MossGridChars encoded(g_base64_encode(bytes.data(), bytes.size()));
    const std::string data(encoded.get());
    // The same chunk carried inline in the JSON body, the route that the printed parenthesis
    // compares against.
    const std::string body = R"({"action":"print-pdf-chunk","id":"bench","data":")" + data + R"("})";
    // Each step runs 16 times and the mean is printed, in milliseconds.
    constexpr int rounds = 16;

    // Returns the mean duration of one call of step.
    auto time = [&](auto&& step) {
        const auto started = Clock::now();
        for (int i = 0; i < rounds; ++i)
            step();
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count() / rounds;
    };
    const std::string envelope = R"({"action":"print-pdf-chunk","id":"bench"})";
    // The chunk's bytes in a sealed memory file beside the envelope, as the extension sends them.
    const MossGridFileDescriptor file(memfd_create("bench-chunk", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // Sealing after the write forbids shrinking, growing or writing the file, so a mapping of it
    // cannot change under the reader.
    ASSERT_EQ(write(file.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
    // Serialised, as the parameters of a message that crossed from the web process are.
    const MossGridVariant built(g_variant_ref_sink(wire::newScriptMessageParameters(
        "mossGridPrint", true, "https://mossgrid.test", "https://mossgrid.test/", envelope.c_str())));
    // Going through serialised bytes makes the decoder read the parameters as they arrive from the
    // other process, not as a freshly built variant.
    const MossGridBytes serialised(g_variant_get_data_as_bytes(built.get()));
    const MossGridVariant parameters(g_variant_ref_sink(
        g_variant_new_from_bytes(G_VARIANT_TYPE(wire::scriptMessageParametersType), serialised.get(), FALSE)));
    // The inline form is parsed only to compare with the sealed-file route.
    const double parse = time([&] { (void)scriptMessageBodyFromJSON(body); });
    // Each round maps the sealed file again, so the figure covers both reading the message and
    // mapping its file.
    const double decodeMessage = time([&] {
        (void)decodeScriptMessage(parameters.get(), MossGridNavigationPolicy::serviceHost(),
                                  mapSealedMemoryFile(file.get(), wire::largestBytesApart));
    });
    // Decoded once more outside the timer to keep a message whose mapped bytes the copy step
    // reads.
    const auto message = decodeScriptMessage(parameters.get(), MossGridNavigationPolicy::serviceHost(),
                                             mapSealedMemoryFile(file.get(), wire::largestBytesApart));
    ASSERT_TRUE(message && message->detachedBytes.size() == bytes.size());
    std::vector<std::uint8_t> transfer;
    // Reserved once, so each timed round clears and refills without reallocating and measures the
    // copy alone.
    transfer.reserve(bytes.size());
    const double copy = time([&] {
        transfer.clear();
        transfer.insert(transfer.end(), message->detachedBytes.begin(), message->detachedBytes.end());
    });
    const double check = time([&] { (void)strictBase64DecodedSize(data); });
    // Decodes back into bytes, which is exactly 4 MiB and so large enough; the sealed file already
    // holds its own copy.
    const double decode = time([&] { decodeStrictBase64(data, bytes.data()); });
    std::printf("\nOne 4 MiB chunk in the user interface process: reading its message and mapping its file %.2f ms, "
                "copying its bytes into the transfer %.1f ms (were it inside the JSON: parsing %.1f MiB of JSON "
                "%.1f ms, checking the base64 %.1f ms, decoding it %.1f ms)\n",
                decodeMessage, copy, body.size() / mebibyte, parse, check, decode);
}

// Runs the channel alone first, then with page encoding, then the cost of one chunk; each transfer
// asserts that all 256 MiB arrived.
TEST(MossGridPrintTransferBench, HandsOverAQuarterGibibyteDocument) {
    transfer(false);
    transfer(true);
    chunkCosts();
}

} // namespace
} // namespace mossgrid::e2e
