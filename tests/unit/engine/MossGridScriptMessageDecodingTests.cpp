/*
 * Checks the path a message from the page takes into the core: text is read as a JSON body, an
 * origin text becomes a security origin, and serialised parameters are decoded into a message only
 * when their channel accepts the sending frame for the host given. Helpers build parameters
 * through the same wire function and serialisation that carry them from the web process, so the
 * decoder always meets bytes rather than a built value. A print chunk's bytes may travel apart
 * from the JSON, either inside the parameters or in a sealed memory file, and the tests compare
 * both ways with the body the page posted whole. The last test drives the configuration's handler
 * registry through the fake web view.
 */
#include "diagnostics/MossGridJournalFolder.h"
#include "engine/MossGridFakeWebView.h"
#include "engine/MossGridScriptMessageDecoding.h"
#include "engine/MossGridScriptMessageParameters.h"
#include "support/MossGridGLib.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

// The host that the messages below are judged against, whatever host the build names.
constexpr std::string_view serviceHost = "mossgrid.test";

TEST(MossGridScriptMessageBody, ConvertsEveryPageValueType) {
    // The text holds an escaped quote and a non-ASCII letter, so the conversion must unescape and
    // keep UTF-8, and the list nests an array and an object so that every kind of value appears.
    const auto body =
        scriptMessageBodyFromJSON(R"({"text":"é\"x","integer":42,"fraction":-1.5,"yes":true,"no":false,"nothing":null,)"
                                  R"("list":[1,"two",[3],{"four":4}],"nested":{"a":{"b":[]}}})");
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->is_object());
    EXPECT_EQ(body->at("text"), "é\"x");
    // The kind is checked as well as the value, because 42 read as a double would still compare
    // equal to 42.
    EXPECT_TRUE(body->at("integer").is_number_integer());
    EXPECT_EQ(body->at("integer"), 42);
    EXPECT_TRUE(body->at("fraction").is_number_float());
    EXPECT_DOUBLE_EQ(body->at("fraction").get<double>(), -1.5);
    EXPECT_TRUE(body->at("yes").is_boolean());
    EXPECT_EQ(body->at("yes"), true);
    EXPECT_EQ(body->at("no"), false);
    EXPECT_TRUE(body->at("nothing").is_null());
    ASSERT_TRUE(body->at("list").is_array());
    EXPECT_EQ(body->at("list").size(), 4u);
    EXPECT_TRUE(body->at("list").at(2).is_array());
    EXPECT_TRUE(body->at("list").at(3).is_object());
    EXPECT_TRUE(body->at("nested").at("a").at("b").is_array());
}

TEST(MossGridScriptMessageBody, ConvertsBareValuesAndRefusesWhatIsNotJSON) {
    // A body need not be an object or a list: any single JSON value is accepted.
    EXPECT_EQ(scriptMessageBodyFromJSON("\"texte\""), nlohmann::json("texte"));
    EXPECT_EQ(scriptMessageBodyFromJSON("7"), nlohmann::json(7));
    EXPECT_EQ(scriptMessageBodyFromJSON("true"), nlohmann::json(true));
    EXPECT_EQ(scriptMessageBodyFromJSON("null"), nlohmann::json(nullptr));
    // A plain JSON reader refuses each of these: empty text, a script word, an open object, single
    // quotes, a trailing comma and a number JSON has no form for.
    for (const char* text : {"", "undefined", "{", "{'a':1}", "[1,]", "NaN"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(scriptMessageBodyFromJSON(text));
    }
}

// A page's string may hold half of a surrogate pair, for example a text cut in the middle of an
// emoji; the engine writes it as a \u escape that JSON parsers refuse. It reads as U+FFFD.
TEST(MossGridScriptMessageBody, ReadsLoneSurrogatesAsReplacementCharacters) {
    // Each row pairs the engine's text with the expected body, written as UTF-8 bytes; the three
    // bytes that recur in every row are the replacement character.
    const struct {
        const char* json;
        nlohmann::json body;
    } rows[] = {
        {R"("\ud83d")", "\xEF\xBF\xBD"},
        {R"("Envoyer le devis sign\u00e9 \ud83d")", "Envoyer le devis sign\xC3\xA9 \xEF\xBF\xBD"},
        {R"("\udce8x")", "\xEF\xBF\xBDx"},
        {R"("\uD83D\uDCE8")", "\xF0\x9F\x93\xA8"},
        {R"("\ud83d\ud83d\udce8")", "\xEF\xBF\xBD\xF0\x9F\x93\xA8"},
        {R"("\ud83d\udce8\udce8")", "\xF0\x9F\x93\xA8\xEF\xBF\xBD"},
        {R"("\ud83d\u0041\ud83d")", "\xEF\xBF\xBD"
                                    "A\xEF\xBF\xBD"},
        {R"("\\ud83d")", "\\ud83d"},
        {R"("\\\ud83d")", "\\\xEF\xBF\xBD"},
        {R"("\"\ud83d")", "\"\xEF\xBF\xBD"},
        {R"({"\ud83d":["\udc00",{"k":"\udbff"}]})", {{"\xEF\xBF\xBD", {"\xEF\xBF\xBD", {{"k", "\xEF\xBF\xBD"}}}}}},
        {R"([{"id":1,"label":"a\ud83d"}])", nlohmann::json::array({{{"id", 1}, {"label", "a\xEF\xBF\xBD"}}})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const auto body = scriptMessageBodyFromJSON(row.json);
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, row.body);
    }
    // What is not JSON for another reason stays refused.
    for (const char* text : {R"("\ud83d)", R"(\ud83d)", R"(["\ud83d",])", R"("\ud83")", R"("\ud83d\u12")"}) {
        // An unclosed string, an escape outside any string, a trailing comma and escapes with too
        // few hex digits must stay refused: replacing halves may not turn them into JSON.
        SCOPED_TRACE(text);
        EXPECT_FALSE(scriptMessageBodyFromJSON(text));
    }
}

TEST(MossGridSecurityOriginText, ReadsOriginsAndMakesEverythingElseOpaque) {
    const struct {
        const char* text;
        // Only the serialised form is read: scheme, host and an optional port, with nothing after.
        // A port equal to the scheme's default is stored as 0, so https with 443 reads as 0 while
        // http with 443 keeps it, and an IPv6 host loses its brackets.
        MossGridSecurityOrigin origin;
    } cases[] = {
        {"https://mossgrid.test", {"https", "mossgrid.test", 0}},
        {"https://app.mossgrid.test:443", {"https", "app.mossgrid.test", 0}},
        {"https://mossgrid.test:8443", {"https", "mossgrid.test", 8443}},
        {"http://other.test", {"http", "other.test", 0}},
        {"http://other.test:443", {"http", "other.test", 443}},
        {"https://[::1]:8443", {"https", "::1", 8443}},
        {"null", {}},
        {"", {}},
        {"about:blank", {}},
        {"file:///etc/hosts", {}},
        {"https://mossgrid.test/", {}},
        {"https://mossgrid.test/path", {}},
        {"https://user@mossgrid.test", {}},
        {"HTTPS://mossgrid.test", {}},
    };
    // A trailing slash, a path, a user name or a scheme in capitals all read as the empty origin,
    // as do "null" and empty text.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(securityOriginFromText(row.text), row.origin);
    }
}

// Builds parameters as the web process sends them; when detachedBytes is left empty, no bytes
// travel beside the body.
MossGridVariant messageParameters(const char* channel, bool isMainFrame, const char* origin, const char* address,
                                  const std::string& body, const std::vector<std::uint8_t>& detachedBytes = {}) {
    // An empty vector gives a null MossGridBytes, which is how the parameters come to carry no
    // bytes.
    const MossGridBytes bytes(detachedBytes.empty() ? nullptr
                                                    : g_bytes_new(detachedBytes.data(), detachedBytes.size()));
    // Serialised, as the parameters of a message that crossed from the web process are.
    const MossGridVariant built(g_variant_ref_sink(
        wire::newScriptMessageParameters(channel, isMainFrame, origin, address, body.c_str(), bytes.get())));
    // The built variant is flattened to its serialised bytes and read back with FALSE as the last
    // argument, so GLib does not take the bytes to be in normal form and the decoder meets them as
    // it would after they crossed processes.
    const MossGridBytes data(g_variant_get_data_as_bytes(built.get()));
    return MossGridVariant(g_variant_ref_sink(
        g_variant_new_from_bytes(G_VARIANT_TYPE(wire::scriptMessageParametersType), data.get(), FALSE)));
}

TEST(MossGridScriptMessageDecoding, ReadsTheFrameFactsAndTheBody) {
    const auto parameters =
        messageParameters("mossGridDiagnostics", false, "https://app.mossgrid.test:8443",
                          "https://app.mossgrid.test:8443/cadre.html?x=1", R"({"action":"begin","size":12})");
    const auto message = decodeScriptMessage(parameters.get(), serviceHost);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->name, "mossGridDiagnostics");
    // The frame is not the main frame, and diagnostics still accepts it.
    EXPECT_FALSE(message->frameInfo.isMainFrame);
    // 8443 is not the default port for https, so it is kept; the address keeps its path and query
    // whole.
    EXPECT_EQ(message->frameInfo.securityOrigin, (MossGridSecurityOrigin{"https", "app.mossgrid.test", 8443}));
    ASSERT_TRUE(message->frameInfo.requestURL);
    EXPECT_EQ(message->frameInfo.requestURL->absoluteString(), "https://app.mossgrid.test:8443/cadre.html?x=1");
    EXPECT_EQ(message->body, (nlohmann::json{{"action", "begin"}, {"size", 12}}));
    // The decoder attaches no web view, so the weak reference is empty.
    EXPECT_TRUE(message->webView.expired());
}

TEST(MossGridScriptMessageDecoding, RefusesWrongShapesForeignChannelsAndRefusedFrames) {
    // Four members whose types differ from the parameter type: the whole shape is refused.
    MossGridVariant wrongType(g_variant_ref_sink(g_variant_new("(sbss)", "a", TRUE, "null", "about:blank")));
    EXPECT_FALSE(decodeScriptMessage(wrongType.get(), serviceHost));
    // Null parameters are refused too.
    EXPECT_FALSE(decodeScriptMessage(nullptr, serviceHost));
    const struct {
        const char* what;
        const char* channel;
        bool isMainFrame;
        const char* origin;
        std::string body;
    } refused[] = {
        {"a channel of no bridge", "mossGridTest", true, "https://mossgrid.test", "{}"},
        {"an opaque frame", "mossGridDiagnostics", false, "null", "[]"},
        {"another site", "mossGridDiagnostics", true, "https://other.test", "{}"},
        {"a subframe on the print channel", "mossGridPrint", false, "https://mossgrid.test", "{}"},
        {"a subdomain on the credentials channel", "mossgridCredentials", true, "https://app.mossgrid.test", "{}"},
        {"an unreadable body from an opaque frame", "mossGridDiagnostics", false, "null", "{"},
        {"an unreadable body from another site", "mossGridTouchBar", true, "https://other.test", "["},
    };
    // The last two rows carry unreadable bodies from frames their channel refuses; the frame check
    // wins, so they are refused outright instead of reaching the channel as null like the rows of
    // the test below.
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        const auto parameters =
            messageParameters(row.channel, row.isMainFrame, row.origin, "https://mossgrid.test/", row.body);
        EXPECT_FALSE(decodeScriptMessage(parameters.get(), serviceHost));
    }
    // 64 * 1024 - 2 letters plus the two quotes make 65536 bytes, exactly the credentials
    // channel's limit; the test below sends one byte more and gets null.
    const auto atTheLimit =
        messageParameters("mossgridCredentials", true, "https://mossgrid.test", "https://mossgrid.test/login.html",
                          "\"" + std::string(64 * 1024 - 2, 'x') + "\"");
    EXPECT_TRUE(decodeScriptMessage(atTheLimit.get(), serviceHost));
    // The host given is the one that counts, not one the decoder knows of itself.
    EXPECT_FALSE(decodeScriptMessage(atTheLimit.get(), "other.test"));
    // An empty host matches no frame, so even this message is refused.
    EXPECT_FALSE(decodeScriptMessage(atTheLimit.get(), ""));
}

// Every channel reads a lone surrogate the same way, so that a label cut inside a character
// still reaches the control strip, and a text the journal.
TEST(MossGridScriptMessageDecoding, EveryChannelReadsLoneSurrogates) {
    // The test asserts that every channel accepts a main frame of the service host's own origin,
    // so each one can be fed the same body.
    for (const auto& channel : wire::channels) {
        SCOPED_TRACE(channel.name);
        const std::string name(channel.name);
        const auto parameters = messageParameters(name.c_str(), true, "https://mossgrid.test", "https://mossgrid.test/",
                                                  R"([{"id":0,"label":"x\ud83d"}])");
        const auto message = decodeScriptMessage(parameters.get(), serviceHost);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->body, nlohmann::json::array({{{"id", 0}, {"label", "x\xEF\xBF\xBD"}}}));
    }
}

// A body that a channel's frame may send but that cannot be read still reaches the channel, as
// null: no bridge takes null for a request, and the control strip takes it for an empty list
// instead of keeping labels that no longer match the page's buttons.
TEST(MossGridScriptMessageDecoding, DeliversAnUnreadableBodyAsNull) {
    // The last two rows are 65537 bytes, 64 * 1024 - 1 letters plus two quotes: one byte over the
    // limit on the control strip's channel and on the credentials channel.
    const struct {
        const char* what;
        const char* channel;
        std::string body;
    } rows[] = {
        {"not JSON on the control strip's channel", "mossGridTouchBar", "[{\"id\":0,"},
        {"not JSON on the diagnostics channel", "mossGridDiagnostics", "{"},
        {"a body over the control strip's limit", "mossGridTouchBar", "\"" + std::string(64 * 1024 - 1, 'x') + "\""},
        {"a body over the credentials limit", "mossgridCredentials", "\"" + std::string(64 * 1024 - 1, 'x') + "\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto parameters =
            messageParameters(row.channel, true, "https://mossgrid.test", "https://mossgrid.test/a.html", row.body);
        const auto message = decodeScriptMessage(parameters.get(), serviceHost);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->name, row.channel);
        // The dump is cut to 80 characters, so a failure does not print a 64 KiB body.
        EXPECT_TRUE(message->body.is_null()) << message->body.dump().substr(0, 80);
        EXPECT_TRUE(message->frameInfo.isMainFrame);
        // The frame facts are kept even when the body is dropped.
        EXPECT_EQ(message->frameInfo.securityOrigin, (MossGridSecurityOrigin{"https", "mossgrid.test", 0}));
    }
}

// A chunk's bytes, every value among them.
std::vector<std::uint8_t> chunkBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return bytes;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    // GLib writes standard padded base64: four characters for each three bytes, the last quad
    // filled with =.
    const MossGridChars text(g_base64_encode(bytes.data(), bytes.size()));
    return text.get();
}

// The body that the page posted, as the bridge would read it from a message whatever way it
// travelled: a chunk's bytes that travelled decoded are written back as the page's base64.
nlohmann::json postedBody(const MossGridScriptMessage& message) {
    // Only a message whose bytes travelled apart gets a data member back; a message read whole
    // already holds its text.
    auto body = message.body;
    if (!message.detachedBytes.empty())
        body["data"] = base64(std::vector<std::uint8_t>(message.detachedBytes.begin(), message.detachedBytes.end()));
    return body;
}

// Whole or apart, the bridge reads the same chunk: the smallest that travels apart, every length
// of the last quad (no padding, one and two padding characters), and the largest the limit takes.
TEST(MossGridScriptMessageDecoding, AChunkThatTravelledDecodedReadsAsTheBodyThePagePosted) {
    // The chunk's JSON without its data member; the whole form below inserts ,"data":"…" just
    // before the closing brace.
    const std::string envelope = R"({"action":"print-pdf-chunk","id":"doc","extra":{"n":[1,2]}})";
    // The characters left for base64 text if the whole body is to stay within 8 MiB: 8 * 1024 *
    // 1024 less the envelope and the 10 characters of ,"data":"".
    const std::size_t roomForText = 8 * 1024 * 1024 - envelope.size() - std::string(R"(,"data":"")").size();
    // 49150, 49151 and 49152 bytes all take 16384 quads, 65536 characters, ending in two, one and
    // no padding characters; 98304, 98305 and 98306 end in none, two and one. roomForText / 4 * 3
    // is the largest count whose text fits in whole quads.
    for (const std::size_t size : {std::size_t(49150), std::size_t(49151), std::size_t(49152), std::size_t(98304),
                                   std::size_t(98305), std::size_t(98306), roomForText / 4 * 3}) {
        SCOPED_TRACE(size);
        const auto bytes = chunkBytes(size);
        const std::string text = base64(bytes);
        // wire::base64TextBytes must agree with GLib's encoder at every size, padding included.
        ASSERT_EQ(text.size(), wire::base64TextBytes(size));
        // Even 49150 bytes must be long enough to travel apart, which bounds
        // wire::smallestDetachedText at 65536.
        ASSERT_GE(text.size(), wire::smallestDetachedText);
        const auto apart = messageParameters("mossGridPrint", true, "https://mossgrid.test", "https://mossgrid.test/",
                                             envelope, bytes);
        const auto whole = messageParameters("mossGridPrint", true, "https://mossgrid.test", "https://mossgrid.test/",
                                             R"({"action":"print-pdf-chunk","id":"doc","extra":{"n":[1,2]},"data":")" +
                                                 text + R"("})");
        const auto fromApart = decodeScriptMessage(apart.get(), serviceHost);
        const auto fromWhole = decodeScriptMessage(whole.get(), serviceHost);
        ASSERT_TRUE(fromApart);
        ASSERT_TRUE(fromWhole);
        // Decoded apart, the body lacks the data member and the bytes sit in detachedBytes;
        // decoded whole, the text stays in the body.
        EXPECT_FALSE(fromApart->body.contains("data"));
        ASSERT_EQ(fromApart->detachedBytes.size(), size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), fromApart->detachedBytes.begin()));
        EXPECT_TRUE(fromWhole->detachedBytes.empty());
        // postedBody writes the base64 back, so both ways must give the same JSON, extra member
        // included.
        EXPECT_EQ(postedBody(*fromApart), fromWhole->body);
        // The bytes stay where they arrived, for as long as the message or a copy of it lives.
        const MossGridScriptMessage copy = *fromApart;
        // The copy shares the bytes: its data pointer is the original's.
        EXPECT_EQ(copy.detachedBytes.data(), fromApart->detachedBytes.data());
    }
}

// A memory file holding the bytes, sealed as the extension seals it unless told otherwise.
MossGridFileDescriptor memoryFile(const std::vector<std::uint8_t>& bytes,
                                  int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) {
    // MFD_ALLOW_SEALING is needed for F_ADD_SEALS to succeed below; without it, Linux refuses
    // every seal on the file.
    MossGridFileDescriptor file(memfd_create("test-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and cannot
    // be used in one that returns a value.
    EXPECT_TRUE(file);
    EXPECT_EQ(write(file.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // Seals of 0 leave the file unsealed, for the rows that must be refused.
    if (seals) {
        // F_SEAL_SEAL, added in the same call, forbids any later change to the seals.
        EXPECT_EQ(fcntl(file.get(), F_ADD_SEALS, seals), 0);
    }
    return file;
}

// Only a file that can change neither its length nor its bytes is mapped: one that could shrink
// under the mapping would end the user interface with a bus error when it reads there.
TEST(MossGridScriptMessageDecoding, MapsOnlyAMemoryFileSealedAgainstChange) {
    const auto bytes = chunkBytes(72 * 1024);
    const auto file = memoryFile(bytes);
    // The second argument is the largest length accepted; here it is exactly the file's length.
    const auto mapped = mapSealedMemoryFile(file.get(), bytes.size());
    ASSERT_EQ(mapped.bytes.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped.bytes.begin()));
    // An accepted mapping comes with an owner; refused ones have none, as the loop below checks.
    EXPECT_TRUE(mapped.owner);

    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const MossGridFileDescriptor readEnd(pipeEnds[0]);
    const MossGridFileDescriptor writeEnd(pipeEnds[1]);
    // The pipe holds 4096 bytes, so it is refused for what it is and not for being empty.
    ASSERT_EQ(write(writeEnd.get(), bytes.data(), 4096), 4096);
    // mkostemp replaces the six X with a unique name and opens the file.
    char diskName[] = "/tmp/mossgrid-bytes-XXXXXX";
    const MossGridFileDescriptor diskFile(mkostemp(diskName, O_CLOEXEC));
    ASSERT_TRUE(diskFile);
    // Unlinked at once: the file lives on only through its descriptor and leaves no name in /tmp.
    unlink(diskName);
    // The disk file holds the same bytes as the memory file, so only its kind sets it apart.
    ASSERT_EQ(write(diskFile.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    const struct {
        const char* what;
        MossGridFileDescriptor file;
        // Each row holds its own descriptor; the pipe and disk rows take a dup of the descriptors
        // held above.
        std::size_t largest;
    } refused[] = {
        {"a file without seals", memoryFile(bytes, 0), bytes.size()},
        {"a file that can still shrink", memoryFile(bytes, F_SEAL_GROW | F_SEAL_WRITE), bytes.size()},
        {"a file that can still grow", memoryFile(bytes, F_SEAL_SHRINK | F_SEAL_WRITE), bytes.size()},
        {"a file that can still be written", memoryFile(bytes, F_SEAL_SHRINK | F_SEAL_GROW), bytes.size()},
        {"an empty file", memoryFile({}), bytes.size()},
        {"a file larger than allowed", memoryFile(bytes), bytes.size() - 1},
        {"a pipe", MossGridFileDescriptor(dup(readEnd.get())), bytes.size()},
        {"a file that is no memory file", MossGridFileDescriptor(dup(diskFile.get())), bytes.size()},
        {"no file", MossGridFileDescriptor(), bytes.size()},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        // Rows cover each missing seal, an empty file, a limit one byte below the length, a pipe,
        // a disk file and no descriptor at all.
        const auto refusedMapping = mapSealedMemoryFile(row.file.get(), row.largest);
        EXPECT_TRUE(refusedMapping.bytes.empty());
        EXPECT_FALSE(refusedMapping.owner);
    }
}

// Bytes that came apart in a file read as the same body as bytes in the parameters; a file that
// could not be read, or bytes that came both ways, make a body that cannot be read.
TEST(MossGridScriptMessageDecoding, ReadsBytesThatCameInAFileAsTheBytesInTheParameters) {
    const std::string envelope = R"({"action":"print-pdf-chunk","id":"doc"})";
    const auto bytes = chunkBytes(72 * 1024);
    const auto file = memoryFile(bytes);
    // The mapping uses wire::largestBytesApart as its limit; 72 KiB lies within it, as the size
    // check asserts.
    const auto apart = mapSealedMemoryFile(file.get(), wire::largestBytesApart);
    ASSERT_EQ(apart.bytes.size(), bytes.size());
    const auto envelopeOnly =
        messageParameters("mossGridPrint", true, "https://mossgrid.test", "https://mossgrid.test/", envelope);
    const auto inParameters =
        messageParameters("mossGridPrint", true, "https://mossgrid.test", "https://mossgrid.test/", envelope, bytes);

    // The mapping is passed beside parameters that carry no bytes, as when the bytes came in a
    // file.
    const auto fromFile = decodeScriptMessage(envelopeOnly.get(), serviceHost, apart);
    const auto fromParameters = decodeScriptMessage(inParameters.get(), serviceHost);
    ASSERT_TRUE(fromFile);
    ASSERT_TRUE(fromParameters);
    EXPECT_EQ(fromFile->body, fromParameters->body);
    EXPECT_EQ(postedBody(*fromFile), postedBody(*fromParameters));
    // The message points into the mapping rather than holding a copy.
    EXPECT_EQ(fromFile->detachedBytes.data(), apart.bytes.data());

    const auto unreadable = decodeScriptMessage(envelopeOnly.get(), serviceHost, MossGridBytesApart{});
    const auto bothWays = decodeScriptMessage(inParameters.get(), serviceHost, apart);
    // Bytes in a file on the diagnostics channel, which detaches nothing.
    const auto onAnotherChannel = decodeScriptMessage(
        messageParameters("mossGridDiagnostics", true, "https://mossgrid.test", "https://mossgrid.test/", envelope)
            .get(),
        serviceHost, apart);
    // Each of the three still decodes to a message, with a null body and no bytes, like the other
    // unreadable bodies.
    for (const auto* message : {&unreadable, &bothWays, &onAnotherChannel}) {
        ASSERT_TRUE(*message);
        EXPECT_TRUE((*message)->body.is_null());
        EXPECT_TRUE((*message)->detachedBytes.empty());
    }
}

// What the extension would not have sent apart reads as a body that cannot be read.
TEST(MossGridScriptMessageDecoding, ReadsDetachedBytesThatTheExtensionWouldNotHaveSentAsNull) {
    const std::string envelope = R"({"action":"print-pdf-chunk","id":"doc"})";
    const auto bytes = chunkBytes(72 * 1024);
    const std::size_t roomForText = 8 * 1024 * 1024 - envelope.size() - std::string(R"(,"data":"")").size();
    const struct {
        const char* what;
        const char* channel;
        std::string body;
        std::vector<std::uint8_t> detached;
    } refused[] = {
        {"a channel that detaches nothing", "mossGridDiagnostics", envelope, bytes},
        {"bytes whose text is short enough for the JSON", "mossGridPrint", envelope, chunkBytes(49149)},
        {"an envelope with the member already", "mossGridPrint", R"({"action":"print-pdf-chunk","data":"x"})", bytes},
        {"an envelope that is a list", "mossGridPrint", "[1]", bytes},
        {"an envelope that is not JSON", "mossGridPrint", "{", bytes},
        {"a body whose text is one quad over the channel's limit", "mossGridPrint", envelope,
         chunkBytes(roomForText / 4 * 3 + 1)},
    };
    // Rows cover a channel that never detaches, 49149 bytes whose 65532 characters fit in the
    // JSON, an envelope that already has data, an envelope that is a list or not JSON, and one
    // byte past the largest size, which needs a whole new quad of text and so overruns the 8 MiB
    // body.
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        const auto parameters = messageParameters(row.channel, true, "https://mossgrid.test", "https://mossgrid.test/",
                                                  row.body, row.detached);
        const auto message = decodeScriptMessage(parameters.get(), serviceHost);
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->body.is_null()) << message->body.dump().substr(0, 80);
        // No bytes are handed on with a null body.
        EXPECT_TRUE(message->detachedBytes.empty());
    }
}

TEST(MossGridScriptMessageDecoding, KeepsAnUnreadableAddressAbsent) {
    const auto parameters =
        messageParameters("mossGridDiagnostics", false, "https://mossgrid.test", "not an address", "[]");
    const auto message = decodeScriptMessage(parameters.get(), serviceHost);
    ASSERT_TRUE(message);
    // The message still arrives, only without a request URL: the frame is judged by its origin,
    // and the address does not count.
    EXPECT_FALSE(message->frameInfo.requestURL);
    EXPECT_EQ(message->body, nlohmann::json::array());
}

TEST(MossGridScriptMessageChannels, EveryChannelHearsOnlyItsFrames) {
    const auto& credentials = *wire::channelNamed("mossgridCredentials");
    const auto& diagnostics = *wire::channelNamed("mossGridDiagnostics");
    const auto& print = *wire::channelNamed("mossGridPrint");
    const auto& touchBar = *wire::channelNamed("mossGridTouchBar");
    const struct {
        const wire::Channel& channel;
        bool isMainFrame;
        const char* origin;
        bool accepted;
    } cases[] = {
        {credentials, true, "https://mossgrid.test", true},
        {credentials, true, "https://mossgrid.test:443", true},
        {credentials, true, "https://mossgrid.test:8443", false},
        {credentials, true, "https://app.mossgrid.test", false},
        {credentials, false, "https://mossgrid.test", false},
        {credentials, true, "http://mossgrid.test", false},
        {diagnostics, false, "https://mossgrid.test", true},
        {diagnostics, false, "https://app.mossgrid.test:8443", true},
        {diagnostics, true, "https://MossGrid.Test", true},
        {diagnostics, false, "https://evilmossgrid.test", false},
        {diagnostics, false, "https://mossgrid.test.other.test", false},
        {diagnostics, false, "https://.mossgrid.test", false},
        {diagnostics, false, "null", false},
        {diagnostics, false, "", false},
        {diagnostics, false, "https://mossgrid.test:", false},
        {diagnostics, false, "https://user@mossgrid.test", false},
        {diagnostics, false, "file://mossgrid.test", false},
        {print, true, "https://app.mossgrid.test", true},
        {print, false, "https://mossgrid.test", false},
        {print, true, "https://other.test", false},
        {touchBar, true, "https://mossgrid.test:8443", true},
        {touchBar, false, "https://mossgrid.test", false},
    };
    // Credentials wants a main frame over https on the exact host with the default port;
    // diagnostics takes any frame of the host or a subdomain on any port, with the host read
    // regardless of case; print accepts a main frame of a subdomain and the control strip a main
    // frame on port 8443. Lookalike hosts, a leading dot, an empty port, a user name, the file
    // scheme, null and empty origins are all refused.
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.channel.name) + (row.isMainFrame ? " main " : " sub ") + row.origin);
        EXPECT_EQ(wire::acceptsFrame(row.channel, row.isMainFrame, row.origin, "mossgrid.test"), row.accepted);
    }
    // An empty host accepts no frame.
    EXPECT_FALSE(wire::acceptsFrame(diagnostics, true, "https://mossgrid.test", ""));
    // A name no bridge uses finds no channel.
    EXPECT_EQ(wire::channelNamed("mossGridTest"), nullptr);
}

TEST(MossGridWebViewConfiguration, DeliversToTheChannelOfTheNameAndKeepsTheFirstHandler) {
    MossGridWebViewConfiguration configuration;
    std::vector<std::string> received;
    configuration.addScriptMessageHandler(
        "first", [&](const MossGridScriptMessage& m) { received.push_back("first:" + m.body.dump()); });
    configuration.addScriptMessageHandler(
        "second", [&](const MossGridScriptMessage& m) { received.push_back("second:" + m.body.dump()); });
    // A second handler under a name already taken is ignored, and the first one stays.
    configuration.addScriptMessageHandler("first",
                                          [&](const MossGridScriptMessage&) { received.push_back("usurper"); });
    // Held by a shared_ptr so that weak_from_this, which post puts into each message, refers to
    // the fake.
    auto webView = std::make_shared<testing::MossGridFakeWebView>(std::move(configuration));

    // The body 1 dumps as 1 and "b" as a quoted string, as the expected list spells out.
    EXPECT_TRUE(webView->post("first", 1, testing::MossGridFakeWebView::frame("https://mossgrid.test/")));
    EXPECT_TRUE(webView->post("second", "b", testing::MossGridFakeWebView::frame("https://mossgrid.test/")));
    // No channel bears this name, so post returns false and no handler runs.
    EXPECT_FALSE(webView->post("unknown", nullptr, testing::MossGridFakeWebView::frame("https://mossgrid.test/")));
    EXPECT_EQ(received, (std::vector<std::string>{"first:1", "second:\"b\""}));
}

} // namespace
} // namespace mossgrid
