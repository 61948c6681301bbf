#pragma once

#include <functional>

namespace mossgrid {

// Runs work later on the thread that runs the GLib main context: the user interface's thread.
void dispatchToMainQueue(std::function<void()> work);

// Runs work on the main context after the delay.
void dispatchToMainQueueAfter(double seconds, std::function<void()> work);

} // namespace mossgrid
