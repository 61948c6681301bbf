#pragma once

#include "engine/MossGridScriptMessageWire.h"

#include <glib.h>

// The one place that writes a script message's parameters; header-only on GLib, so that the
// web-process extension, which does not link the core, writes them the same way.
namespace mossgrid::wire {

// Floating: sending the message, or g_variant_ref_sink, takes it. The detached bytes are absent
// when the body travels whole.
inline GVariant* newScriptMessageParameters(const char* channel, bool isMainFrame, const char* origin,
                                            const char* address, const char* json, GBytes* detachedBytes = nullptr) {
    GVariant* bytes = detachedBytes ? g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, detachedBytes, TRUE)
                                    : g_variant_new_array(G_VARIANT_TYPE_BYTE, nullptr, 0);
    return g_variant_new("(sbsss@ay)", channel, isMainFrame, origin, address, json, bytes);
}

} // namespace mossgrid::wire
