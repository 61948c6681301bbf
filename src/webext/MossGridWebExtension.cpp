// The web-process extension: it gives every frame's document the page-side script message
// channels, and tells the user interface which frame sent each message.
//
// The application registers no handler with the user content manager, so the engine leaves
// window.webkit undefined and this extension defines it. Each postMessage is a native function
// bound to one frame and one document; it reads the frame's facts itself rather than trusting
// anything the page could have changed.

#include "engine/MossGridScriptMessageWire.h"
#include "support/MossGridGLib.h"

#include <webkit/webkit-web-process-extension.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

// Lives in the isolated world's global, which page script cannot reach.
constexpr const char* documentTokenProperty = "mossGridDocumentToken";

struct ExtensionState {
    WebKitWebProcessExtension* extension = nullptr;
    std::vector<std::string> channels;
    MossGridObject<WebKitScriptWorld> isolatedWorld;
};

// The web process lives as long as the extension; the state is never released.
ExtensionState& extensionState() {
    static ExtensionState state;
    return state;
}

// What one postMessage function speaks for: a channel, a page and a frame's document.
struct PostMessageBinding {
    std::string channel;
    guint64 pageId = 0;
    GWeakRef frame;
    std::string documentToken;

    PostMessageBinding(std::string channelName, guint64 page, WebKitFrame* boundFrame, std::string token)
        : channel(std::move(channelName)), pageId(page), documentToken(std::move(token)) {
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

std::string stringProperty(JSCValue* object, const char* name) {
    auto value = MossGridObject<JSCValue>::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    MossGridChars text(jsc_value_to_string(value.get()));
    return text ? text.get() : "";
}

// A frame keeps its identity when it navigates; the token tells whether the document that a
// function was made for is still the frame's document.
bool speaksForCurrentDocument(WebKitFrame* frame, const std::string& documentToken) {
    const auto context = isolatedContext(frame);
    auto global = MossGridObject<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
    return stringProperty(global.get(), documentTokenProperty) == documentToken;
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

// The page's value as JSON; undefined travels as null. Absent when the value cannot be
// serialised, in which case an exception has been raised in the page.
std::optional<std::string> bodyJSON(JSCValue* body) {
    if (!body || jsc_value_is_undefined(body)) return std::string("null");
    MossGridChars json(jsc_value_to_json(body, 0));
    if (json) return std::string(json.get());
    JSCContext* context = jsc_value_get_context(body);
    if (!jsc_context_get_exception(context))
        jsc_context_throw_with_name(context, "DataCloneError", "The message cannot be serialised.");
    return std::nullopt;
}

void postMessage(JSCValue* body, gpointer data) noexcept {
    auto* binding = static_cast<PostMessageBinding*>(data);
    auto frame = MossGridObject<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
    if (!frame || !speaksForCurrentDocument(frame.get(), binding->documentToken)) return;
    WebKitWebPage* page = webkit_web_process_extension_get_page(extensionState().extension, binding->pageId);
    if (!page) return;
    const auto json = bodyJSON(body);
    if (!json) return;

    const char* frameAddress = webkit_frame_get_uri(frame.get());
    const std::string origin = frameOrigin(frame.get());
    GVariant* parameters = g_variant_new(wire::scriptMessageParametersType, binding->channel.c_str(),
                                         webkit_frame_is_main_frame(frame.get()), origin.c_str(),
                                         frameAddress ? frameAddress : "", json->c_str());
    // The message and its parameters are floating; sending consumes them.
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(wire::scriptMessageName, parameters), nullptr,
                                         nullptr, nullptr);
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

void defineChannels(WebKitWebPage* page, WebKitFrame* frame) {
    auto& state = extensionState();
    MossGridChars token(g_uuid_string_random());
    {
        const auto isolated = isolatedContext(frame);
        auto isolatedGlobal = MossGridObject<JSCValue>::adopt(jsc_context_get_global_object(isolated.get()));
        auto tokenValue = MossGridObject<JSCValue>::adopt(jsc_value_new_string(isolated.get(), token.get()));
        jsc_value_object_set_property(isolatedGlobal.get(), documentTokenProperty, tokenValue.get());
    }

    auto context = MossGridObject<JSCContext>::adopt(webkit_frame_get_js_context(frame));
    auto handlers = newObject(context.get());
    for (const auto& channel : state.channels) {
        auto binding = std::make_unique<PostMessageBinding>(channel, webkit_web_page_get_id(page), frame, token.get());
        auto function = MossGridObject<JSCValue>::adopt(
            jsc_value_new_function(context.get(), "postMessage", G_CALLBACK(postMessage), binding.release(),
                                   releaseBinding, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
        auto handler = newObject(context.get());
        defineLocked(handler.get(), "postMessage", function.get());
        freeze(context.get(), handler.get());
        defineLocked(handlers.get(), channel.c_str(), handler.get());
    }
    freeze(context.get(), handlers.get());
    auto webkit = newObject(context.get());
    defineLocked(webkit.get(), "messageHandlers", handlers.get());
    freeze(context.get(), webkit.get());
    auto global = MossGridObject<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
    defineLocked(global.get(), "webkit", webkit.get());
}

void windowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
    defineChannels(page, frame);
}

void readSettings(const GVariant* settings) {
    auto* variant = const_cast<GVariant*>(settings);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE(wire::extensionSettingsType))) return;
    GVariantIter* names = nullptr;
    g_variant_get(variant, "(as)", &names);
    const char* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name))
        extensionState().channels.emplace_back(name);
    g_variant_iter_free(names);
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
