// The web-process extension: it gives every frame's document the page-side script message
// channels, and tells the user interface which frame sent each message.
//
// The application registers no handler with the user content manager, so the engine leaves
// window.webkit undefined and this extension defines it. Each postMessage is a native function
// bound to one frame and one document; it reads the frame's facts itself rather than trusting
// anything the page could have changed.

#include "MossGridWebExtensionScripts.h"
#include "engine/MossGridScriptMessageParameters.h"
#include "support/MossGridGLib.h"

#include <webkit/webkit-web-process-extension.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mossgrid {
namespace {

// Lives in the isolated world's global, which page script cannot reach.
constexpr const char* documentTokenProperty = "mossGridDocumentToken";

// What one window object of a frame speaks for. The engine reuses the window of a frame's
// initial about:blank document for its first same-origin document, and then clears it again:
// the functions defined for the blank document stay in that window and must speak for the
// new document from then on.
struct FrameDocument {
    std::string token;
    // Taken when the window object is cleared for the document, so that the history API, which
    // changes the frame's address, cannot make the document pass for another page.
    std::string loadAddress;
};

struct ExtensionState {
    WebKitWebProcessExtension* extension = nullptr;
    std::string serviceHost;
    MossGridObject<WebKitScriptWorld> isolatedWorld;
    // The document of each frame's current window, by frame id. Owned by the window's functions.
    std::unordered_map<guint64, std::weak_ptr<FrameDocument>> frameDocuments;
};

// The web process lives as long as the extension; the state is never released.
ExtensionState& extensionState() {
    static ExtensionState state;
    return state;
}

// What one postMessage function speaks for: a channel, a page and a frame's document.
struct PostMessageBinding {
    const wire::Channel* channel;
    guint64 pageId = 0;
    GWeakRef frame;
    std::shared_ptr<FrameDocument> document;

    PostMessageBinding(const wire::Channel& boundChannel, guint64 page, WebKitFrame* boundFrame,
                       std::shared_ptr<FrameDocument> boundDocument)
        : channel(&boundChannel), pageId(page), document(std::move(boundDocument)) {
        g_weak_ref_init(&frame, boundFrame);
    }
    ~PostMessageBinding() { g_weak_ref_clear(&frame); }
    PostMessageBinding(const PostMessageBinding&) = delete;
    PostMessageBinding& operator=(const PostMessageBinding&) = delete;
};

void releaseBinding(gpointer data) noexcept { delete static_cast<PostMessageBinding*>(data); }

MossGridObject<JSCContext> isolatedContext(WebKitFrame* frame) {
    return MossGridObject<JSCContext>::adopt(
        webkit_frame_get_js_context_for_script_world(frame, extensionState().isolatedWorld.get()));
}

MossGridObject<JSCValue> globalObject(JSCContext* context) {
    return MossGridObject<JSCValue>::adopt(jsc_context_get_global_object(context));
}

std::string stringProperty(JSCValue* object, const char* name) {
    auto value = MossGridObject<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    MossGridChars text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

// A frame keeps its identity when it navigates; the token tells whether the document that a
// function was made for is still the frame's document.
bool speaksForCurrentDocument(WebKitFrame* frame, const FrameDocument& document) {
    const auto context = isolatedContext(frame);
    return stringProperty(globalObject(context.get()).get(), documentTokenProperty) == document.token;
}

// Read in the isolated world, where page script cannot redefine what it returns. An opaque
// origin reads "null".
std::string frameOrigin(WebKitFrame* frame) {
    const auto context = isolatedContext(frame);
    auto origin = MossGridObject<JSCValue>::adopt(jsc_context_evaluate(context.get(), "self.origin", -1));
    if (!origin || !jsc_value_is_string(origin.get())) return "null";
    MossGridChars text(jsc_value_to_string(origin.get()));
    return text ? text.get() : "null";
}

void throwTooLarge(JSCContext* context) {
    jsc_context_throw_with_name(context, "RangeError", "The message is larger than the channel accepts.");
}

// The page's value as JSON; undefined travels as null. Absent when the value cannot be
// serialised or is larger than the channel takes, in which case an exception has been raised
// in the page.
std::optional<std::string> bodyJSON(JSCValue* body, std::size_t maximumBytes) {
    if (!body || jsc_value_is_undefined(body)) return std::string("null");
    JSCContext* context = jsc_value_get_context(body);
    MossGridChars json(jsc_value_to_json(body, 0));
    if (!json) {
        if (!jsc_context_get_exception(context))
            jsc_context_throw_with_name(context, "DataCloneError", "The message cannot be serialised.");
        return std::nullopt;
    }
    if (std::strlen(json.get()) > maximumBytes) {
        throwTooLarge(context);
        return std::nullopt;
    }
    return std::string(json.get());
}

// What travels for one body: its JSON and, apart from it, the bytes of its detached member, in
// a sealed memory file or else in the message.
struct SerialisedBody {
    std::string json;
    gsize detachedSize = 0;
    MossGridObject<GUnixFDList> detachedFile = {};
    MossGridBytes detachedBytes = {};
};

// A memory file holding the bytes, sealed so that the user interface can map it without fearing
// that it shrinks or changes under the mapping. Absent when one cannot be made here.
MossGridObject<GUnixFDList> sealedMemoryFile(const char* bytes, gsize size) {
    const int file = memfd_create("mossgrid-detached-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return {};
    // The list owns the descriptor from here on, and closes it.
    auto files = MossGridObject<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&file, 1));
    for (gsize written = 0; written < size;) {
        const ssize_t count = write(file, bytes + written, size - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return {};
        written += gsize(count);
    }
    if (fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return {};
    return files;
}

// The bytes of a Uint8Array, copied: the array is the decoding buffer of the next chunk too.
bool takeTypedArrayBytes(JSCValue* array, SerialisedBody& body) {
    if (!array || !jsc_value_is_typed_array(array) || jsc_value_typed_array_get_type(array) != JSC_TYPED_ARRAY_UINT8)
        return false;
    gsize size = 0;
    const auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(array, &size));
    if (!data || size == 0) return false;
    body.detachedSize = size;
    body.detachedFile = sealedMemoryFile(data, size);
    if (!body.detachedFile) body.detachedBytes = MossGridBytes(g_bytes_new(data, size));
    return true;
}

// The body's JSON without the channel's detached member, and the bytes that member decodes to,
// when the body has one that qualifies. Absent otherwise, and whenever anything fails here: the
// body then travels whole, and a body that cannot travel raises its exception in the page as
// always.
std::optional<SerialisedBody> detachMember(JSCValue* body, WebKitFrame* frame, const wire::Channel& channel) {
    if (channel.detachedMember.empty() || !body || !jsc_value_is_object(body) || jsc_value_is_array(body) ||
        jsc_value_is_function(body))
        return std::nullopt;
    const auto context = isolatedContext(frame);
    auto split = MossGridObject<JSCValue>::adopt(jsc_context_evaluate(context.get(), webext::detachMemberScript, -1));
    const std::string member(channel.detachedMember);
    auto parts = MossGridObject<JSCValue>::adopt(
        split ? jsc_value_function_call(split.get(), JSC_TYPE_VALUE, body, G_TYPE_STRING, member.c_str(), G_TYPE_UINT,
                                        guint(wire::smallestDetachedText), G_TYPE_UINT, guint(channel.maximumBodyBytes),
                                        G_TYPE_NONE)
              : nullptr);
    if (jsc_context_get_exception(context.get())) {
        jsc_context_clear_exception(context.get());
        return std::nullopt;
    }
    if (!parts || !jsc_value_is_array(parts.get())) return std::nullopt;
    auto json = MossGridObject<JSCValue>::adopt(jsc_value_object_get_property_at_index(parts.get(), 0));
    auto decoded = MossGridObject<JSCValue>::adopt(jsc_value_object_get_property_at_index(parts.get(), 1));
    if (!json || !jsc_value_is_string(json.get())) return std::nullopt;
    MossGridChars jsonText(jsc_value_to_string(json.get()));
    if (!jsonText) return std::nullopt;
    SerialisedBody serialised{jsonText.get()};
    if (!takeTypedArrayBytes(decoded.get(), serialised)) return std::nullopt;
    return serialised;
}

// Absent when the body cannot travel, in which case an exception has been raised in the page.
std::optional<SerialisedBody> serialiseBody(JSCValue* body, WebKitFrame* frame, const wire::Channel& channel) {
    if (auto detached = detachMember(body, frame, channel)) {
        const gsize textBytes = wire::base64TextBytes(detached->detachedSize);
        if (wire::bodyBytesWithDetachedMember(detached->json.size(), channel.detachedMember, textBytes) <=
            channel.maximumBodyBytes)
            return detached;
        throwTooLarge(jsc_value_get_context(body));
        return std::nullopt;
    }
    auto json = bodyJSON(body, channel.maximumBodyBytes);
    if (!json) return std::nullopt;
    return SerialisedBody{std::move(*json)};
}

void postMessage(JSCValue* body, gpointer data) noexcept {
    auto* binding = static_cast<PostMessageBinding*>(data);
    auto frame = MossGridObject<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
    if (!frame || !speaksForCurrentDocument(frame.get(), *binding->document)) return;
    WebKitWebPage* page = webkit_web_process_extension_get_page(extensionState().extension, binding->pageId);
    if (!page) return;
    // A frame that the channel does not hear costs nothing more: its body is never read.
    const bool isMainFrame = webkit_frame_is_main_frame(frame.get());
    const std::string origin = frameOrigin(frame.get());
    if (!wire::acceptsFrame(*binding->channel, isMainFrame, origin, extensionState().serviceHost)) return;
    const auto serialised = serialiseBody(body, frame.get(), *binding->channel);
    if (!serialised) return;

    const std::string channelName(binding->channel->name);
    GVariant* parameters = wire::newScriptMessageParameters(channelName.c_str(), isMainFrame, origin.c_str(),
                                                            binding->document->loadAddress.c_str(),
                                                            serialised->json.c_str(), serialised->detachedBytes.get());
    // The message and its parameters are floating; sending consumes them.
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new_with_fd_list(wire::scriptMessageName, parameters, serialised->detachedFile.get()),
        nullptr, nullptr, nullptr);
}

void freeze(JSCContext* context, JSCValue* object) {
    auto freezeFunction = MossGridObject<JSCValue>::adopt(jsc_context_evaluate(context, "Object.freeze", -1));
    auto frozen = MossGridObject<JSCValue>::adopt(
        jsc_value_function_call(freezeFunction.get(), JSC_TYPE_VALUE, object, G_TYPE_NONE));
}

// Neither writable nor configurable: page script can neither replace nor delete it.
void defineLocked(JSCValue* object, const char* name, JSCValue* value) {
    jsc_value_object_define_property_data(object, name, JSC_VALUE_PROPERTY_ENUMERABLE, value);
}

MossGridObject<JSCValue> newObject(JSCContext* context) {
    return MossGridObject<JSCValue>::adopt(jsc_value_new_object(context, nullptr, nullptr));
}

void storeTokenInIsolatedWorld(WebKitFrame* frame, const std::string& token) {
    const auto isolated = isolatedContext(frame);
    auto tokenValue = MossGridObject<JSCValue>::adopt(jsc_value_new_string(isolated.get(), token.c_str()));
    jsc_value_object_set_property(globalObject(isolated.get()).get(), documentTokenProperty, tokenValue.get());
}

void defineChannels(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context,
                    const std::shared_ptr<FrameDocument>& document) {
    auto handlers = newObject(context);
    for (const auto& channel : wire::channels) {
        auto binding = std::make_unique<PostMessageBinding>(channel, webkit_web_page_get_id(page), frame, document);
        auto function = MossGridObject<JSCValue>::adopt(
            jsc_value_new_function(context, "postMessage", G_CALLBACK(postMessage), binding.release(), releaseBinding,
                                   G_TYPE_NONE, 1, JSC_TYPE_VALUE));
        auto handler = newObject(context);
        defineLocked(handler.get(), "postMessage", function.get());
        freeze(context, handler.get());
        const std::string name(channel.name);
        defineLocked(handlers.get(), name.c_str(), handler.get());
    }
    freeze(context, handlers.get());
    auto webkit = newObject(context);
    defineLocked(webkit.get(), "messageHandlers", handlers.get());
    freeze(context, webkit.get());
    defineLocked(globalObject(context).get(), "webkit", webkit.get());
}

// The document of the frame's current window when the engine reused that window, in which
// case the channels defined for the earlier document are still there and locked.
std::shared_ptr<FrameDocument> reusedWindowDocument(WebKitFrame* frame, JSCContext* context) {
    auto& documents = extensionState().frameDocuments;
    const auto found = documents.find(webkit_frame_get_id(frame));
    if (found == documents.end()) return nullptr;
    auto document = found->second.lock();
    if (!document || !jsc_value_object_has_property(globalObject(context).get(), "webkit")) return nullptr;
    return document;
}

void forgetEndedDocuments() {
    std::erase_if(extensionState().frameDocuments, [](const auto& entry) { return entry.second.expired(); });
}

void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
    MossGridChars token(g_uuid_string_random());
    const char* address = webkit_frame_get_uri(frame);
    storeTokenInIsolatedWorld(frame, token.get());
    auto context = MossGridObject<JSCContext>::adopt(webkit_frame_get_js_context(frame));
    if (auto reused = reusedWindowDocument(frame, context.get())) {
        reused->token = token.get();
        reused->loadAddress = address ? address : "";
        return;
    }
    forgetEndedDocuments();
    auto document = std::make_shared<FrameDocument>(FrameDocument{token.get(), address ? address : ""});
    extensionState().frameDocuments[webkit_frame_get_id(frame)] = document;
    defineChannels(page, frame, context.get(), document);
}

void readSettings(const GVariant* settings) {
    auto* variant = const_cast<GVariant*>(settings);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE(wire::extensionSettingsType))) return;
    const char* serviceHost = nullptr;
    g_variant_get(variant, "(&s)", &serviceHost);
    extensionState().serviceHost = serviceHost;
}

} // namespace
} // namespace mossgrid

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension, const GVariant* settings);

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension, const GVariant* settings) {
    using namespace mossgrid;
    auto& state = extensionState();
    state.extension = extension;
    state.isolatedWorld =
        MossGridObject<WebKitScriptWorld>::adopt(webkit_script_world_new_with_name(wire::isolatedWorldName));
    readSettings(settings);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared),
                     nullptr);
}
