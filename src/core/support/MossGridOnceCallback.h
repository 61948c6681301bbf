#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>

namespace mossgrid {

// The callable of one asynchronous GLib call, handed over as its GAsyncReadyCallback and user
// data:
//
//     OnceCallback done([self = shared_from_this()](GObject*, GAsyncResult* result) { self->sent(result); });
//     soup_session_send_async(session, message, G_PRIORITY_DEFAULT, cancellable, done.callback(), done.release());
//
// From release() on, the call owns the callable: it runs once when the call answers and is
// released right after. GIO answers every call it started exactly once, a cancelled one with
// G_IO_ERROR_CANCELLED, so nothing is kept alive by hand and nothing leaks. A callable never
// handed to a call is released with this object.
class OnceCallback {
public:
    using Function = std::function<void(GObject* source, GAsyncResult* result)>;

    template <typename Callable>
    explicit OnceCallback(Callable&& callable)
        : function_(std::make_unique<Function>(std::forward<Callable>(callable))) {}

    static GAsyncReadyCallback callback() { return &OnceCallback::run; }
    // The user data for the call, which owns it from now on.
    [[nodiscard]] gpointer release() { return function_.release(); }

private:
    static void run(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        const std::unique_ptr<Function> function(static_cast<Function*>(data));
        (*function)(source, result);
    }

    std::unique_ptr<Function> function_;
};

} // namespace mossgrid
