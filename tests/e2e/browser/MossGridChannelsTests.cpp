// Script message channels through the real engine and the web-process extension: what arrives,
// with which sending frame, and what page script cannot forge.

#include "MossGridE2E.h"

#include "engine/MossGridScriptMessageWire.h"
#include "support/MossGridGLib.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace mossgrid::e2e {
namespace {

// An application channel that no bridge takes in these bare views: the test's own handler does.
constexpr const char* testChannel = "mossGridDiagnostics";
// Tests that call openChannelsPage rely on this page to define window.frameLoads,
// window.frameOutcomes and askFrame(frame, channel, body), and to hold five frames named same,
// sub, cross, crossPort and sandboxed.
constexpr const char* channelsPage = "https://mossgrid.test/channels/index.html";

// Each test gets a fresh view whose configuration sends testChannel messages into received, in
// arrival order; subclasses add channels or user scripts through configureMore.
class MossGridChannelsTest : public ::testing::Test {
protected:
    // The handler and configureMore must both act on the configuration before create, because
    // create takes the configuration by move.
    void SetUp() override {
        MossGridWebViewConfiguration configuration;
        configuration.addScriptMessageHandler(
            testChannel, [this](const MossGridScriptMessage& message) { received.push_back(message); });
        // Subclass handlers registered here push into the same received vector, so one list holds
        // the messages of every channel.
        configureMore(configuration);
        webView = MossGridWebKitWebView::create(std::move(configuration));
        window = std::make_unique<MossGridTestWindow>(webView->widget());
    }
    // Releases the window, which holds the view's widget, before the view itself, and both before
    // the fixture's members go, since every handler captures this and writes into received.
    void TearDown() override {
        window.reset();
        webView.reset();
    }
    // Runs inside SetUp before the view exists; the default adds nothing.
    virtual void configureMore(MossGridWebViewConfiguration&) {}

    // A failed ASSERT here returns only from this helper, so the calling test goes on with a fatal
    // failure already recorded.
    void openChannelsPage() {
        ASSERT_TRUE(loadAndWait(*webView, channelsPage));
        // Waits until all five frames have reported a load, so later askFrame calls do not reach a
        // frame that is still loading.
        ASSERT_TRUE(runUntil([&] {
            const auto loads = evaluate(*webView, "Object.keys(window.frameLoads).length");
            return loads.ok() && loads.value() == 5;
        }));
    }

    // Waits for the next message whose body has the given "kind".
    const MossGridScriptMessage* waitForKind(const std::string& kind) {
        // Rescans all of received on each turn and keeps the last match, so with duplicates it
        // returns the latest; it returns nullptr if runUntil gives up. The pointer points into
        // received and is valid only until that vector grows or is cleared.
        const MossGridScriptMessage* found = nullptr;
        runUntil([&] {
            for (const auto& message : received)
                if (message.body.is_object() && message.body.value("kind", "") == kind) found = &message;
            return found != nullptr;
        });
        return found;
    }

    // Non-object bodies never count, and a body with no "kind" member counts as the empty kind.
    int countKind(const std::string& kind) const {
        int count = 0;
        for (const auto& message : received)
            if (message.body.is_object() && message.body.value("kind", "") == kind) ++count;
        return count;
    }

    // Shared, so a message's weak webView reference can be locked and compared with it.
    std::shared_ptr<MossGridWebKitWebView> webView;
    std::unique_ptr<MossGridTestWindow> window;
    std::vector<MossGridScriptMessage> received;
};

// Covers the accepted frames (main, same site, same service on port 8443) and the refused ones
// (another site, another port, sandboxed).
TEST_F(MossGridChannelsTest, ReportsTheSendingFrameOfEachMessageAndHearsOnlyTheServiceFrames) {
    openChannelsPage();
    // postMessage returns undefined synchronously, whatever later happens to the message.
    const auto posted =
        evaluate(*webView, "typeof window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: 'main'})");
    ASSERT_TRUE(posted.ok()) << posted.error().description;
    EXPECT_EQ(posted.value(), "undefined");
    const char* frames[] = {"same", "sub", "cross", "crossPort", "sandboxed"};
    for (const char* frame : frames) {
        // Each frame posts a body whose kind is its own name, so the rows below can find it.
        const auto asked = evaluate(*webView, std::string("askFrame('") + frame + "', 'mossGridDiagnostics', {kind: '" +
                                                  frame + "'}); true");
        ASSERT_TRUE(asked.ok()) << asked.error().description;
    }
    // Every frame has made its call; a refused call is dropped without a word to the page.
    ASSERT_TRUE(runUntil([&] { return evaluate(*webView, "Object.keys(window.frameOutcomes).length").value() == 5; }));
    // Refused frames still see 'posted': refusal gives the page no signal.
    EXPECT_EQ(evaluate(*webView, "Object.values(window.frameOutcomes).every(o => o === 'posted')").value(), true);
    // A marker sent after every frame's call; since one page's messages arrive in order, once it
    // is in, any message from the frames would be in as well, so the zero counts below mean
    // something.
    ASSERT_TRUE(
        evaluate(*webView, "window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: 'last'}); true").ok());
    ASSERT_NE(waitForKind("last"), nullptr);

    // Port 0 stands for the scheme's default port; only the sub frame names a port, 8443, and its
    // origin keeps it.
    const struct {
        const char* kind;
        bool isMainFrame;
        MossGridSecurityOrigin origin;
        const char* address;
    } expected[] = {
        {"main", true, {"https", "mossgrid.test", 0}, "https://mossgrid.test/channels/index.html"},
        {"same", false, {"https", "mossgrid.test", 0}, "https://mossgrid.test/channels/frame.html"},
        {"sub", false, {"https", "app.mossgrid.test", 8443}, "https://app.mossgrid.test:8443/channels/frame.html"},
    };
    // Each accepted kind must arrive once, on the test channel, with its own frame facts and the
    // sending view.
    for (const auto& row : expected) {
        SCOPED_TRACE(row.kind);
        const auto* message = waitForKind(row.kind);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->name, testChannel);
        EXPECT_EQ(message->frameInfo.isMainFrame, row.isMainFrame);
        EXPECT_EQ(message->frameInfo.securityOrigin, row.origin);
        ASSERT_TRUE(message->frameInfo.requestURL);
        EXPECT_EQ(message->frameInfo.requestURL->absoluteString(), row.address);
        // message.webView is weak; locking it must give back this very view.
        EXPECT_EQ(message->webView.lock(), webView);
        // Exactly one: a duplicate delivery would fail here.
        EXPECT_EQ(countKind(row.kind), 1);
    }
    // Another site, on any port, and an opaque sandboxed frame never reach the user interface.
    for (const char* refused : {"cross", "crossPort", "sandboxed"}) {
        // Each refused frame must have sent nothing, even though its call looked successful.
        SCOPED_TRACE(refused);
        EXPECT_EQ(countKind(refused), 0);
    }
}

// Every channel of the application has a handler in this view.
class MossGridMainFrameChannelsTest : public MossGridChannelsTest {
protected:
    // Registers the three main-frame channels, each feeding received like the test channel.
    void configureMore(MossGridWebViewConfiguration& configuration) override {
        for (const char* channel : mainFrameChannels)
            configuration.addScriptMessageHandler(
                channel, [this](const MossGridScriptMessage& message) { received.push_back(message); });
    }
    // The order matters: the test below expects messages in this order.
    static constexpr const char* mainFrameChannels[] = {"mossgridCredentials", "mossGridPrint", "mossGridTouchBar"};
};

// For each channel, a framed post is sent and seen as posted before the main-frame post, so an
// accepted framed message would arrive ahead of the main one and be counted.
TEST_F(MossGridMainFrameChannelsTest, OnlyTheMainFrameOfTheServiceSpeaksOnTheMainFrameChannels) {
    openChannelsPage();
    for (const char* channel : mainFrameChannels) {
        SCOPED_TRACE(channel);
        // Clearing frameOutcomes first makes the 'framed' outcome this channel's, not the previous
        // one's.
        ASSERT_TRUE(evaluate(*webView, std::string("window.frameOutcomes = {}; askFrame('same', '") + channel +
                                           "', {kind: 'framed'}); true")
                        .ok());
        ASSERT_TRUE(runUntil([&] { return evaluate(*webView, "window.frameOutcomes.framed").value() == "posted"; }));
        ASSERT_TRUE(evaluate(*webView, std::string("window.webkit.messageHandlers.") + channel +
                                           ".postMessage({kind: 'main'}); true")
                        .ok());
    }
    // One 'main' message per channel: three in all.
    ASSERT_TRUE(runUntil([&] { return countKind("main") == 3; }));
    EXPECT_EQ(countKind("framed"), 0);
    std::vector<std::string> names;
    for (const auto& message : received)
        names.push_back(message.name);
    // Only the three main-frame messages arrived, in channel order; nothing came on the test
    // channel, since nothing was posted to it.
    EXPECT_EQ(names, (std::vector<std::string>{"mossgridCredentials", "mossGridPrint", "mossGridTouchBar"}));
}

// A body too large for the channel throws RangeError in the page, and sends nothing.
TEST_F(MossGridChannelsTest, RefusesABodyOverTheChannelLimitWithARangeError) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/"));
    // The diagnostics channel takes one mebibyte of JSON: the quotes count.
    const auto atLimit = evaluate(*webView, R"(
        try { window.webkit.messageHandlers.mossGridDiagnostics.postMessage('x'.repeat(1024 * 1024 - 2)); 'sent' }
        catch (error) { error.name })");
    ASSERT_TRUE(atLimit.ok()) << atLimit.error().description;
    EXPECT_EQ(atLimit.value(), "sent");
    // One more x makes 1048577 bytes, one over the limit.
    const auto overLimit = evaluate(*webView, R"(
        try { window.webkit.messageHandlers.mossGridDiagnostics.postMessage('x'.repeat(1024 * 1024 - 1)); 'sent' }
        catch (error) { error.name })");
    ASSERT_TRUE(overLimit.ok()) << overLimit.error().description;
    EXPECT_EQ(overLimit.value(), "RangeError");
    // Marker that shows the refused post left nothing queued ahead of it.
    ASSERT_TRUE(
        evaluate(*webView, "window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: 'after'}); true")
            .ok());
    ASSERT_NE(waitForKind("after"), nullptr);
    // Two messages: the at-limit string and the marker; the refused body never arrived.
    ASSERT_EQ(received.size(), 2u);
    // The first body is the bare JSON string of 1048574 characters.
    EXPECT_EQ(received[0].body.get<std::string>().size(), 1024u * 1024u - 2u);
}

// Counts every script message that crosses from the web process to the user interface, before
// any handler or decoding sees it.
class MessagesCrossing {
public:
    // Referencing the class makes sure the web view type is initialised, so its signals exist for
    // the lookup, and keeps it alive while the hook is in place.
    MessagesCrossing() {
        webViewClass_ = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
        signal_ = g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW);
        // An emission hook runs on every emission of the signal, on any web view, before instance
        // handlers; detail 0 matches every emission.
        hook_ = g_signal_add_emission_hook(signal_, 0, note, crossed_.get(), nullptr);
    }
    // Runs before crossed_ is freed, since members are destroyed after the destructor body, so the
    // hook never writes into a freed vector.
    ~MessagesCrossing() {
        g_signal_remove_emission_hook(signal_, hook_);
        g_type_class_unref(webViewClass_);
    }
    // A copy would remove the same hook a second time and unref the class twice.
    MessagesCrossing(const MessagesCrossing&) = delete;
    MessagesCrossing& operator=(const MessagesCrossing&) = delete;
    // One entry per crossing message: bytes carried beside the JSON, and whether any file came
    // with it.
    struct Crossed {
        std::size_t bytes;
        bool inAFile;
    };

    // Counts every user message seen, whatever its kind or validity.
    int count() const { return int(crossed_->size()); }
    // The number of bytes that the last message carried beside its JSON.
    std::size_t lastDetachedBytes() const { return crossed_->empty() ? 0 : crossed_->back().bytes; }
    // Whether the last message carried them in a file rather than in its parameters.
    bool lastCameInAFile() const { return !crossed_->empty() && crossed_->back().inAFile; }

private:
    // values[0] is the emitting view and values[1] the WebKitUserMessage, hence the count check.
    // noexcept because GLib calls this from C.
    static gboolean note(GSignalInvocationHint*, guint count, const GValue* values, gpointer crossed) noexcept {
        std::size_t detachedBytes = 0;
        auto* message = count > 1 ? WEBKIT_USER_MESSAGE(g_value_get_object(&values[1])) : nullptr;
        GVariant* parameters = message ? webkit_user_message_get_parameters(message) : nullptr;
        // Only parameters of the script-message type count; their sixth child's serialized size is
        // taken as the bytes carried inside the parameters.
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::scriptMessageParametersType))) {
            const MossGridVariant text(g_variant_get_child_value(parameters, 5));
            detachedBytes = g_variant_get_size(text.get());
        }
        // Or apart, in the message's file.
        GUnixFDList* files = message ? webkit_user_message_get_fd_list(message) : nullptr;
        // Only a single file is measured: its size from fstat is added to the bytes. inAFile is
        // true for any number of files, measured or not.
        if (files && g_unix_fd_list_get_length(files) == 1) {
            struct stat facts {};
            if (fstat(g_unix_fd_list_peek_fds(files, nullptr)[0], &facts) == 0) detachedBytes += facts.st_size;
        }
        static_cast<std::vector<Crossed>*>(crossed)->push_back(
            {detachedBytes, files && g_unix_fd_list_get_length(files) > 0});
        // Returning TRUE keeps the hook installed for later emissions; FALSE would remove it.
        return TRUE;
    }
    gpointer webViewClass_ = nullptr;
    guint signal_ = 0;
    gulong hook_ = 0;
    // The vector lives on the heap so the raw pointer handed to the hook stays put.
    std::shared_ptr<std::vector<Crossed>> crossed_ = std::make_shared<std::vector<Crossed>>();
};

// The body that the page posted, as the print bridge reads it: the bytes of a chunk that
// travelled decoded beside the JSON are written back as base64.
nlohmann::json postedBody(const MossGridScriptMessage& message) {
    // Only the top-level "data" member is rebuilt, and only when detached bytes came; otherwise
    // the body is returned as it arrived. Three detached bytes become four base64 characters.
    auto body = message.body;
    if (!message.detachedBytes.empty()) {
        const MossGridChars text(g_base64_encode(message.detachedBytes.data(), message.detachedBytes.size()));
        body["data"] = text.get();
    }
    return body;
}

// Print chunks carry megabytes of base64 in one member, which travels decoded beside the JSON of
// the rest.
TEST_F(MossGridMainFrameChannelsTest, APrintBodyWithALongStringArrivesAsThePagePostedIt) {
    // The test needs a real page to post from, but nothing else from it.
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/"));
    // big is 8 × 12288 = 98304 characters with no padding, a multiple of four, so strict base64 of
    // 73728 bytes; reads counts getter calls.
    ASSERT_TRUE(evaluate(*webView, "window.big = 'QUJD+/9z'.repeat(12288); window.reads = 0; true").ok());
    // Whether the member travels beside the JSON; the body arrives as JSON.stringify makes it
    // either way. Only strict base64 travels apart: padded, nothing left over, no white space,
    // which the engine's decoder would skip.
    const struct {
        // A script expression for the body to post.
        const char* body;
        // Whether the "data" member must be sent detached.
        bool travelsApart;
    } cases[] = {
        {"{action: 'print-pdf-chunk', id: 'doc', data: big}", true},
        {"{kind: 'nested', inner: {data: big}, data: big, list: [1, 'deux', null], n: -1.5}", true},
        {"Object.defineProperty({kind: 'getter'}, 'data', {get: () => (++reads, big), enumerable: true})", true},
        {"{data: {toJSON: () => big}}", true},
        {"{data: big + '\"quoted\\\\'}", false},
        {"{data: big + 'é'}", false},
        {"{data: big.slice(0, 100)}", false},
        {"{data: big.slice(0, -4) + 'QQ=='}", true},
        {"{data: big.slice(0, -4) + 'QUI='}", true},
        {"{data: big.slice(0, -4) + 'QR=='}", false},
        {"{data: big.slice(0, -4) + 'Q==='}", false},
        {"{data: big.slice(0, -4) + 'QUJD='}", false},
        {"{data: big + '    '}", false},
        {"{data: big.slice(0, -4) + 'Q\\nI='}", false},
        {"{data: '=AAA' + big}", false},
        {"{data: big.replaceAll('+', '-')}", false},
        {"{data: 'AAAA'.repeat(16384)}", true},
        {"{data: 'AAAA'.repeat(16383)}", false},
        {"{data: 42, other: big}", false},
        {"Object.assign(Object.create({inherited: big}), {kind: 'own'})", false},
        {"Object.assign(Object.create({data: big}), {kind: 'inherited data'})", false},
        {"Object.defineProperty({kind: 'hidden'}, 'data', {value: big, enumerable: false})", false},
        {"{data: big, toJSON() { return {kind: 'replaced', data: big.slice(1)}; }}", false},
        {"[big]", false},
        {"big", false},
    };
    MessagesCrossing crossing;
    // Each case compares the received body, rebuilt by postedBody, with JSON.stringify of the same
    // value, then checks the detached path both where the message crossed and where it arrived.
    // Thresholds: 'AAAA' × 16384 is 65536 characters and travels apart, while × 16383, 65532
    // characters, stays inline. 'QR==' and 'Q===' fail strictness; 'QUJD=' is not a multiple of
    // four; the toJSON case's data, 98303 characters, is not either. Inherited, non-enumerable and
    // non-"data" members never count, nor do arrays or bare strings.
    for (const auto& [body, travelsApart] : cases) {
        SCOPED_TRACE(body);
        // Each case reads received.front(), so the previous case's message must be gone.
        received.clear();
        // The expected body is taken before posting, with reads not yet reset.
        const auto expected =
            evaluate(*webView, std::string("window.body = ") + body + "; JSON.stringify(window.body)");
        ASSERT_TRUE(expected.ok()) << expected.error().description;
        // Resetting reads just before the post makes the returned count that of the post alone.
        const auto posted = evaluate(
            *webView, "reads = 0; window.webkit.messageHandlers.mossGridPrint.postMessage(window.body); reads");
        ASSERT_TRUE(posted.ok()) << posted.error().description;
        // A getter is read as often as JSON.stringify reads it: once, or never for the others.
        EXPECT_EQ(posted.value(), std::string(body).find("getter") == std::string::npos ? 0 : 1);
        // Only the front message is checked; crossing reports the last message seen.
        ASSERT_TRUE(runUntil([&] { return !received.empty(); }));
        EXPECT_EQ(postedBody(received.front()), nlohmann::json::parse(expected.value().get<std::string>()));
        EXPECT_EQ(crossing.lastDetachedBytes() > 0, travelsApart);
        EXPECT_EQ(crossing.lastCameInAFile(), travelsApart);
        EXPECT_EQ(received.front().detachedBytes.empty(), !travelsApart);
    }
}

TEST_F(MossGridMainFrameChannelsTest, APrintBodyWithALongStringKeepsTheChannelLimit) {
    // The print channel needs the main-frame channel fixture, hence this subclass.
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/"));
    // The print channel takes eight mebibytes of JSON; {"data":""} is eleven of them. The limit
    // counts a text that travels decoded as the text: "AAAA" is strict base64, "AAA" is not.
    const char* script = R"(
        (text) => {
          try { window.webkit.messageHandlers.mossGridPrint.postMessage({data: text}); return 'sent'; }
          catch (error) { return error.name; }
        })";
    const struct {
        const char* text;
        const char* outcome;
        std::size_t detachedBytes;
    } cases[] = {
        {"'A'.repeat(8 * 1024 * 1024 - 11)", "sent", 0},
        {"'A'.repeat(8 * 1024 * 1024 - 10)", "RangeError", 0},
        {"'AAAA'.repeat((8 * 1024 * 1024 - 12) / 4)", "sent", (8u * 1024u * 1024u - 12u) / 4u * 3u},
        {"'AAAA'.repeat((8 * 1024 * 1024 - 12) / 4 + 1)", "RangeError", 0},
        {"'AAAA'.repeat(4 * 1024 * 1024)", "RangeError", 0},
    };
    MessagesCrossing crossing;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        received.clear();
        // Counting from here isolates the crossings of this case.
        const int crossedBefore = crossing.count();
        // Wraps the arrow function in parentheses and calls it with the case's text.
        const auto posted = evaluate(*webView, std::string("(") + script + ")(" + row.text + ")");
        ASSERT_TRUE(posted.ok()) << posted.error().description;
        EXPECT_EQ(posted.value(), row.outcome);
        // Marker posted after each case so a refused body has had its chance to arrive.
        ASSERT_TRUE(
            evaluate(*webView, "window.webkit.messageHandlers.mossGridPrint.postMessage({kind: 'after'}); true").ok());
        ASSERT_NE(waitForKind("after"), nullptr);
        const bool sent = std::string_view(row.outcome) == "sent";
        // Sent cases leave the body and the marker; refused ones leave only the marker.
        ASSERT_EQ(received.size(), sent ? 2u : 1u);
        // A refused body never even crossed to the user interface.
        EXPECT_EQ(crossing.count() - crossedBefore, sent ? 2 : 1);
        if (!sent) continue;
        EXPECT_EQ(received[0].detachedBytes.size(), row.detachedBytes);
        // The rebuilt text is the posted one: 8388596 characters when detached, 8388597 otherwise.
        EXPECT_EQ(postedBody(received[0]).at("data").get_ref<const std::string&>().size(),
                  row.detachedBytes ? (8u * 1024u * 1024u - 12u) : (8u * 1024u * 1024u - 11u));
    }
}

TEST_F(MossGridChannelsTest, AFloodFromARefusedFrameNeverReachesTheUserInterface) {
    // Made before the load, so every crossing from the flood page is counted.
    MessagesCrossing crossing;
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/channels/flood.html"));
    // Waits until the page reports 24 calls made.
    ASSERT_TRUE(runUntil([&] { return evaluate(*webView, "window.flooded").value() == 24; }));
    ASSERT_TRUE(
        evaluate(*webView, "window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: 'after'}); true")
            .ok());
    ASSERT_NE(waitForKind("after"), nullptr);
    // Messages of one page arrive in order: the flood came first, and nothing of it crossed.
    EXPECT_EQ(crossing.count(), 1);
    // Only the marker reached the handler.
    EXPECT_EQ(received.size(), 1u);
}

// A window reused after about:blank must keep its channels both for its first document and after a
// late load.
TEST_F(MossGridChannelsTest, TheFirstDocumentOfAReusedBlankWindowKeepsItsChannels) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/channels/blank-reuse.html"));
    // The channel function was there in the blank document.
    EXPECT_EQ(evaluate(*webView, "window.blankChannels").value(), "function");
    ASSERT_TRUE(runUntil([&] { return evaluate(*webView, "window.lateLoaded").value() == true; }));
    for (const char* kind : {"first", "second"}) {
        SCOPED_TRACE(kind);
        // This page's askFrame takes only a channel and a body.
        ASSERT_TRUE(
            evaluate(*webView, std::string("askFrame('mossGridDiagnostics', {kind: '") + kind + "'}); true").ok());
        const auto* message = waitForKind(kind);
        ASSERT_NE(message, nullptr);
        EXPECT_FALSE(message->frameInfo.isMainFrame);
        // Both messages carry the frame document's origin and address, not blank ones.
        EXPECT_EQ(message->frameInfo.securityOrigin, (MossGridSecurityOrigin{"https", "mossgrid.test", 0}));
        ASSERT_TRUE(message->frameInfo.requestURL);
        EXPECT_EQ(message->frameInfo.requestURL->absoluteString(), "https://mossgrid.test/channels/frame.html");
    }
}

TEST_F(MossGridChannelsTest, TheAddressIsTheOneTheDocumentWasLoadedFrom) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/channels/index.html?vue=1"));
    // replaceState changes the visible address to /login.html after loading.
    ASSERT_TRUE(evaluate(*webView,
                         "history.replaceState(null, '', '/login.html'); "
                         "window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: 'moved'}); true")
                    .ok());
    const auto* message = waitForKind("moved");
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(message->frameInfo.requestURL);
    // The reported address keeps the load address, query included.
    EXPECT_EQ(message->frameInfo.requestURL->absoluteString(), "https://mossgrid.test/channels/index.html?vue=1");
}

// Script values convert to JSON: undefined becomes null, and text keeps its non-ASCII characters.
TEST_F(MossGridChannelsTest, ConvertsBodiesOfEveryType) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/"));
    const struct {
        const char* expression;
        nlohmann::json body;
    } cases[] = {
        {"{a: 1, b: 'deux', c: [true, null, 2.5], d: {e: {}}}",
         {{"a", 1}, {"b", "deux"}, {"c", {true, nullptr, 2.5}}, {"d", {{"e", nlohmann::json::object()}}}}},
        {"[1, 'x', [], {}]", {1, "x", nlohmann::json::array(), nlohmann::json::object()}},
        {"'texte accentué ’ …'", "texte accentué ’ …"},
        {"42", 42},
        {"-0.125", -0.125},
        {"true", true},
        {"false", false},
        {"null", nullptr},
        {"undefined", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.expression);
        // Each case looks at received.front(), so it starts empty.
        received.clear();
        const auto posted =
            evaluate(*webView, std::string("window.webkit.messageHandlers.mossGridDiagnostics.postMessage(") +
                                   row.expression + "); true");
        ASSERT_TRUE(posted.ok()) << posted.error().description;
        ASSERT_TRUE(runUntil([&] { return !received.empty(); }));
        // nlohmann::json compares integers and floats numerically, so 42 matches whichever number
        // type arrived.
        EXPECT_EQ(received.front().body, row.body);
        // Numbers compare as numbers: the page has one number type.
        EXPECT_EQ(received.front().body.is_number() ? nlohmann::json::value_t::number_float
                                                    : received.front().body.type(),
                  row.body.is_number() ? nlohmann::json::value_t::number_float : row.body.type());
    }
}

TEST_F(MossGridChannelsTest, RefusesBodiesThatCannotTravelWithAnExceptionInThePage) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/"));
    // A cyclic object, a function and a symbol cannot become JSON.
    for (const char* body : {"(() => { const o = {}; o.self = o; return o; })()", "function () {}", "Symbol('x')"}) {
        SCOPED_TRACE(body);
        const auto outcome =
            evaluate(*webView, std::string("try { window.webkit.messageHandlers.mossGridDiagnostics.postMessage(") +
                                   body + "); 'sent' } catch (error) { 'threw' }");
        ASSERT_TRUE(outcome.ok()) << outcome.error().description;
        // The post throws in the page instead of failing silently.
        EXPECT_EQ(outcome.value(), "threw");
    }
    ASSERT_TRUE(
        evaluate(*webView, "window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: 'after'}); true")
            .ok());
    ASSERT_NE(waitForKind("after"), nullptr);
    // Only the marker arrived: the thrown posts sent nothing.
    EXPECT_EQ(received.size(), 1u);
}

// The hostile page tries to replace or add channels; the real ones must still work with real frame
// facts.
TEST_F(MossGridChannelsTest, PageScriptCannotReplaceTheChannels) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/channels/hostile.html"));
    const auto attempts = evaluate(*webView, "window.attempts.join(' ')");
    ASSERT_TRUE(attempts.ok()) << attempts.error().description;
    // The page's own record of its attempts, shown if a check fails.
    SCOPED_TRACE(attempts.value().dump());
    EXPECT_EQ(evaluate(*webView, "window.unchanged").value(), true);
    // Page script could not add a channel of its own.
    EXPECT_EQ(evaluate(*webView, "'mossGridEvil' in window.webkit.messageHandlers").value(), false);

    // The real function still speaks, with the real frame facts; the fake was never reached.
    ASSERT_TRUE(
        evaluate(*webView, "window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: 'after'}); true")
            .ok());
    const auto* message = waitForKind("after");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->frameInfo.isMainFrame);
    EXPECT_EQ(message->frameInfo.securityOrigin, (MossGridSecurityOrigin{"https", "mossgrid.test", 0}));
    // The fake function the page set up was never called.
    EXPECT_EQ(evaluate(*webView, "window.fakeCalled === true").value(), false);
}

TEST_F(MossGridChannelsTest, RefusesAFunctionKeptFromADocumentThatNavigatedAway) {
    openChannelsPage();
    // Keeps the same frame's postMessage function from its first document.
    ASSERT_TRUE(evaluate(*webView, "window.kept = document.getElementById('same').contentWindow"
                                   ".webkit.messageHandlers.mossGridDiagnostics.postMessage; true")
                    .ok());
    // The same frame now shows another document of the same site, in a window of its own.
    ASSERT_TRUE(evaluate(*webView, "document.getElementById('same').src = '/channels/frame.html?second'; true").ok());
    // frameLoads.same reaching 2 means the second document has loaded.
    ASSERT_TRUE(runUntil([&] { return evaluate(*webView, "window.frameLoads.same").value() == 2; }));

    // Any exception is swallowed, so the test passes whether the kept function throws or silently
    // drops.
    ASSERT_TRUE(evaluate(*webView, "try { window.kept({kind: 'stale'}); } catch (e) {} true").ok());
    // The new document's own function must still work.
    ASSERT_TRUE(evaluate(*webView, "askFrame('same', 'mossGridDiagnostics', {kind: 'fresh'}); true").ok());
    const auto* fresh = waitForKind("fresh");
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(fresh->frameInfo.requestURL);
    // The fresh message reports the second document's address, query included.
    EXPECT_EQ(fresh->frameInfo.requestURL->absoluteString(), "https://mossgrid.test/channels/frame.html?second");
    // Messages of one page arrive in order, so a stale message would have arrived before.
    EXPECT_EQ(countKind("stale"), 0);
}

class MossGridUserScriptChannelsTest : public MossGridChannelsTest {
protected:
    // The start script runs in every frame at document start; the end script only in the main
    // frame at document end.
    void configureMore(MossGridWebViewConfiguration& configuration) override {
        configuration.addUserScript(
            {"window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: 'start', at: location.href});",
             MossGridUserScriptInjectionTime::atDocumentStart, MossGridUserScriptFrames::allFrames});
        configuration.addUserScript(
            {"window.webkit.messageHandlers.mossGridDiagnostics.postMessage({kind: 'end', title: document.title});",
             MossGridUserScriptInjectionTime::atDocumentEnd, MossGridUserScriptFrames::mainFrameOnly});
    }
};

// User scripts post from the first document of each frame.
TEST_F(MossGridUserScriptChannelsTest, UserScriptsReachTheChannelsFromTheFirstDocument) {
    openChannelsPage();
    // The end message comes at the main frame's document end.
    ASSERT_NE(waitForKind("end"), nullptr);
    std::vector<std::string> starts;
    for (const auto& message : received)
        if (message.body.value("kind", "") == "start") starts.push_back(message.body.value("at", ""));
    // Frames load in no fixed order, so the addresses are sorted before comparing.
    std::sort(starts.begin(), starts.end());
    // The frames of other sites and the sandboxed frame ran the script too, but were not heard.
    EXPECT_EQ(starts, (std::vector<std::string>{"https://app.mossgrid.test:8443/channels/frame.html",
                                                "https://mossgrid.test/channels/frame.html",
                                                "https://mossgrid.test/channels/index.html"}));
    const auto* end = waitForKind("end");
    // The end script read the finished document's title.
    EXPECT_EQ(end->body.value("title", ""), "Canaux");
    EXPECT_TRUE(end->frameInfo.isMainFrame);
}

// Evaluated scripts return their value converted to JSON, or fail.
TEST_F(MossGridChannelsTest, EvaluatedScriptsAnswerWithConvertedValuesOrErrors) {
    ASSERT_TRUE(loadAndWait(*webView, "https://mossgrid.test/"));
    const auto value = evaluate(*webView, "({list: [1, 'a', false, null], n: 1.5})");
    ASSERT_TRUE(value.ok()) << value.error().description;
    EXPECT_EQ(value.value(), (nlohmann::json{{"list", {1, "a", false, nullptr}}, {"n", 1.5}}));
    EXPECT_EQ(evaluate(*webView, "document.title").value(), "MossGrid — accueil de test");
    // undefined converts to JSON null.
    EXPECT_EQ(evaluate(*webView, "undefined").value(), nullptr);
    // A thrown error, a promise and a function each give a failed result rather than a value.
    for (const char* failing : {"throw new Error('échec')", "Promise.resolve(true)", "(function () {})"}) {
        SCOPED_TRACE(failing);
        const auto result = evaluate(*webView, failing);
        EXPECT_FALSE(result.ok());
    }
}

} // namespace
} // namespace mossgrid::e2e
