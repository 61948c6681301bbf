/*
 * Wraps GLib sources in a move-only handle. attach stores the callable as callback data that the
 * source's destroy notify frees, and timeout adapts a void callable to attach's go-on-or-stop
 * answer. The handle keeps the source's one reference until reset.
 */
#include "support/MossGridScopedSource.h"

#include <memory>

namespace mossgrid {
namespace {

using Dispatch = std::function<bool()>;

gboolean dispatchSource(gpointer data) noexcept {
    // True keeps the source for another dispatch; false removes it, which destroys the source and
    // so releases the callable.
    return (*static_cast<Dispatch*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void releaseDispatch(gpointer data) noexcept { delete static_cast<Dispatch*>(data); }

} // namespace

ScopedSource& ScopedSource::operator=(ScopedSource&& other) noexcept {
    if (this != &other) {
        // The source held before is destroyed first, so it never fires for this owner again.
        reset();
        source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
}

void ScopedSource::reset() {
    // The callable is released once the source is destroyed and no dispatch still runs it.
    if (GSource* source = std::exchange(source_, nullptr)) {
        // Destroy detaches the source from its context; unref then drops the reference the handle
        // took over.
        g_source_destroy(source);
        g_source_unref(source);
    }
}

ScopedSource ScopedSource::attach(GSource* source, std::function<bool()> dispatch, GMainContext* context) {
    auto owned = std::make_unique<Dispatch>(std::move(dispatch));
    g_source_set_callback(source, dispatchSource, owned.release(), releaseDispatch);
    g_source_attach(source, context);
    return ScopedSource(source);
}

ScopedSource ScopedSource::timeout(guint milliseconds, std::function<void()> fire, Repeat repeat,
                                   GMainContext* context) {
    return attach(
        g_timeout_source_new(milliseconds),
        [fire = std::move(fire), repeat] {
            fire();
            // A once timer answers false after its first run, so GLib removes it and active()
            // turns false while the handle still holds it.
            return repeat == Repeat::repeating;
        },
        context);
}

} // namespace mossgrid
