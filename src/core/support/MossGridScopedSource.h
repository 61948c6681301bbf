#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <utility>

namespace mossgrid {

// A GLib source (a timer, a Unix signal…) attached to a main context with the callable it
// runs. The source is destroyed, and its callable released, when the handle dies or is
// overwritten, so a timer never fires for an owner that is gone. Destroying the handle from
// inside its own callable is safe.
class ScopedSource {
public:
    ScopedSource() = default;
    ScopedSource(const ScopedSource&) = delete;
    ScopedSource& operator=(const ScopedSource&) = delete;
    ScopedSource(ScopedSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
    ScopedSource& operator=(ScopedSource&& other) noexcept;
    ~ScopedSource() { reset(); }

    // Runs `fire` once after the delay (a delay already past runs as soon as the loop is free).
    template <typename Rep, typename Period>
    [[nodiscard]] static ScopedSource once(std::chrono::duration<Rep, Period> delay, std::function<void()> fire,
                                           GMainContext* context = nullptr) {
        return timeout(milliseconds(delay), std::move(fire), Repeat::once, context);
    }
    // Runs `fire` every interval until the handle dies.
    template <typename Rep, typename Period>
    [[nodiscard]] static ScopedSource repeating(std::chrono::duration<Rep, Period> interval, std::function<void()> fire,
                                                GMainContext* context = nullptr) {
        return timeout(milliseconds(interval), std::move(fire), Repeat::repeating, context);
    }
    // Attaches a source made elsewhere (its reference is taken over); `dispatch` answers whether
    // the source goes on. A null context is the main one, where the user interface runs.
    [[nodiscard]] static ScopedSource attach(GSource* source, std::function<bool()> dispatch,
                                             GMainContext* context = nullptr);

    // Whether the source may still run: attached, and not yet destroyed or finished.
    bool active() const { return source_ && !g_source_is_destroyed(source_); }
    void reset();

private:
    enum class Repeat { once, repeating };

    explicit ScopedSource(GSource* source) : source_(source) {}

    template <typename Rep, typename Period> static guint milliseconds(std::chrono::duration<Rep, Period> delay) {
        const double count = std::chrono::duration<double, std::milli>(delay).count();
        if (!(count > 0)) return 0;
        if (count >= double(G_MAXUINT)) return G_MAXUINT;
        return guint(count + 0.5);
    }
    static ScopedSource timeout(guint milliseconds, std::function<void()> fire, Repeat repeat, GMainContext* context);

    GSource* source_ = nullptr;
};

} // namespace mossgrid
