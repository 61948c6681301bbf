/*
 * Prints one timestamped line per start-up step on standard error, and only when
 * MOSSGRID_REPORT_FIRST_LOAD is set.
 */
#include "support/MossGridStartupTrace.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace mossgrid {

bool startupIsReported() {
    // The function-local static reads the environment once, so setting the variable later has no
    // effect.
    static const bool reported = std::getenv("MOSSGRID_REPORT_FIRST_LOAD") != nullptr;
    return reported;
}

void markStartup(std::string_view step) {
    if (!startupIsReported()) return;
    std::fprintf(stderr, "mossgrid: start-up %.*s at %lld\n", static_cast<int>(step.size()), step.data(),
                 static_cast<long long>(g_get_real_time()));
}

} // namespace mossgrid
