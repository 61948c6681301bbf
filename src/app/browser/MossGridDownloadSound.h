#pragma once

namespace mossgrid {

// Plays the desktop's "complete" sound event once. A desktop without sound, or a sound that
// cannot play, is silently ignored: a finished download is not worth a message.
void playDownloadCompleteSound();

} // namespace mossgrid
