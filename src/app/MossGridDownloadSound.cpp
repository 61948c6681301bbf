#include "MossGridDownloadSound.h"

#include "support/MossGridGLib.h"

#include <gsound.h>

namespace mossgrid {
namespace {

constexpr const char* downloadCompleteEvent = "complete";

// One context for the process, made on first use; null when the sound system is unavailable.
GSoundContext* soundContext() {
    static GSoundContext* context = [] {
        GError* rawError = nullptr;
        GSoundContext* made = gsound_context_new(nullptr, &rawError);
        MossGridErrorHandle ignored(rawError);
        return made;
    }();
    return context;
}

} // namespace

void playDownloadCompleteSound() {
    GSoundContext* context = soundContext();
    if (!context) return;
    GError* rawError = nullptr;
    gsound_context_play_simple(context, nullptr, &rawError, GSOUND_ATTR_EVENT_ID, downloadCompleteEvent, nullptr);
    MossGridErrorHandle ignored(rawError);
}

} // namespace mossgrid
