#include "support/MossGridMainQueue.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace mossgrid {
namespace {

using Work = std::function<void()>;

gboolean runOnce(gpointer data) noexcept {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data) noexcept { delete static_cast<Work*>(data); }

} // namespace

void dispatchToMainQueue(std::function<void()> work) {
    // The source owns the callable and releases it through its destroy notify.
    auto owned = std::make_unique<Work>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runOnce, owned.release(), destroyWork);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void dispatchToMainQueueAfter(double seconds, std::function<void()> work) {
    auto owned = std::make_unique<Work>(std::move(work));
    // A delay already past runs as soon as the loop is free.
    const auto milliseconds = static_cast<guint>(std::lround(std::max(0.0, seconds) * 1000.0));
    GSource* source = g_timeout_source_new(milliseconds);
    g_source_set_callback(source, runOnce, owned.release(), destroyWork);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

} // namespace mossgrid
