#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace mossgrid::testing {

// Runs the default main context until nothing is ready to run.
inline void runMainContextUntilIdle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Runs the default main context until the condition holds or the deadline passes; gives the
// condition's last value.
inline bool runMainContextUntil(const std::function<bool()>& condition,
                                std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return condition();
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

} // namespace mossgrid::testing
