/*
 * Plays the desktop's "complete" sound event through GSound on one context made on first use; a
 * missing sound system or a failed play is only logged at debug level.
 */
#include "browser/MossGridDownloadSound.h"

#include "support/MossGridGLib.h"

#include <gsound.h>

namespace mossgrid {
namespace {

constexpr const char* downloadCompleteEvent = "complete";

// One context for the process, made on first use; null when the sound system is unavailable.
GSoundContext* soundContext() {
    // Made once: a context that failed to be created stays null, and downloads stay silent for the
    // rest of the process.
    static GSoundContext* context = [] {
        GError* rawError = nullptr;
        GSoundContext* made = gsound_context_new(nullptr, &rawError);
        MossGridErrorHandle error(rawError);
        if (error) g_debug("Downloads will finish without a sound: %s", errorMessage(error.get()).c_str());
        return made;
    }();
    return context;
}

} // namespace

void playDownloadCompleteSound() {
    GSoundContext* context = soundContext();
    if (!context) return;
    GError* rawError = nullptr;
    // Starts the sound and returns without waiting for it to finish.
    gsound_context_play_simple(context, nullptr, &rawError, GSOUND_ATTR_EVENT_ID, downloadCompleteEvent, nullptr);
    MossGridErrorHandle error(rawError);
    if (error) g_debug("The download sound did not play: %s", errorMessage(error.get()).c_str());
}

} // namespace mossgrid
