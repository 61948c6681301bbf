#pragma once

// How the web-process extension and the user interface process talk about script messages.
// Header-only and free of every library, so that the extension can share it without linking
// the core.
namespace mossgrid::wire {

// The name of the user message that carries one postMessage call to the web view.
inline constexpr const char* scriptMessageName = "mossgrid-script-message";

// Its parameters: channel name, whether the sending frame is the main frame, the frame's
// serialised security origin ("null" when opaque), the frame's address and the body as JSON.
inline constexpr const char* scriptMessageParametersType = "(sbsss)";

// The extension's settings at start-up: the channel names that every document receives.
inline constexpr const char* extensionSettingsType = "(as)";

// The name of the private script world in which the extension reads a frame's origin and
// keeps the token of the frame's current document.
inline constexpr const char* isolatedWorldName = "mossgrid-frame-facts";

} // namespace mossgrid::wire
