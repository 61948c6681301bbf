#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace mossgrid {

// One signal handler, disconnected when the connection object dies, so that no callback
// reaches an owner that is gone.
class MossGridSignalConnection {
public:
    MossGridSignalConnection() = default;
    MossGridSignalConnection(gpointer instance, gulong handlerId) : handlerId_(handlerId) {
        g_weak_ref_init(&instance_, instance);
    }
    MossGridSignalConnection(const MossGridSignalConnection&) = delete;
    MossGridSignalConnection& operator=(const MossGridSignalConnection&) = delete;
    MossGridSignalConnection(MossGridSignalConnection&& other) noexcept { *this = std::move(other); }
    MossGridSignalConnection& operator=(MossGridSignalConnection&& other) noexcept {
        if (this != &other) {
            disconnect();
            if (other.handlerId_) {
                gpointer instance = g_weak_ref_get(&other.instance_);
                g_weak_ref_init(&instance_, instance);
                if (instance) g_object_unref(instance);
                handlerId_ = std::exchange(other.handlerId_, 0);
                g_weak_ref_clear(&other.instance_);
            }
        }
        return *this;
    }
    ~MossGridSignalConnection() { disconnect(); }

    void disconnect() {
        if (!handlerId_) return;
        if (gpointer instance = g_weak_ref_get(&instance_)) {
            g_signal_handler_disconnect(instance, handlerId_);
            g_object_unref(instance);
        }
        g_weak_ref_clear(&instance_);
        handlerId_ = 0;
    }

    bool connected() const { return handlerId_ != 0; }

private:
    GWeakRef instance_{};
    gulong handlerId_ = 0;
};

namespace signals {

// The C handler for a callable whose arguments are the signal's, without the trailing user
// data; the closure owns the callable.
template <typename Result, typename... Arguments> struct Thunk {
    using Function = std::function<Result(Arguments...)>;
    // A handler that answers a bool answers the gboolean the signal's C caller reads.
    using CResult = std::conditional_t<std::is_same_v<Result, bool>, gboolean, Result>;
    static CResult call(Arguments... arguments, gpointer data) noexcept {
        return static_cast<CResult>((*static_cast<Function*>(data))(arguments...));
    }
    static void release(gpointer data, GClosure*) noexcept { delete static_cast<Function*>(data); }
};

// The handler's signature, read from a lambda's (or any callable's) one call operator.
template <typename> struct CallOperator;
template <typename Class, typename Result, typename... Arguments> struct CallOperator<Result (Class::*)(Arguments...)> {
    using Thunk = signals::Thunk<Result, Arguments...>;
};
template <typename Class, typename Result, typename... Arguments>
struct CallOperator<Result (Class::*)(Arguments...) const> : CallOperator<Result (Class::*)(Arguments...)> {};
template <typename Class, typename Result, typename... Arguments>
struct CallOperator<Result (Class::*)(Arguments...) noexcept> : CallOperator<Result (Class::*)(Arguments...)> {};
template <typename Class, typename Result, typename... Arguments>
struct CallOperator<Result (Class::*)(Arguments...) const noexcept> : CallOperator<Result (Class::*)(Arguments...)> {};

template <typename Callable>
using ThunkFor = typename CallOperator<decltype(&std::decay_t<Callable>::operator())>::Thunk;

template <typename Callable> gulong connect(gpointer instance, const char* signal, Callable&& callable) {
    using Thunk = ThunkFor<Callable>;
    auto owned = std::make_unique<typename Thunk::Function>(std::forward<Callable>(callable));
    return g_signal_connect_data(instance, signal, G_CALLBACK(Thunk::call), owned.release(), Thunk::release,
                                 GConnectFlags(0));
}

} // namespace signals

// Connects a callable (a lambda: its parameters are the signal's, without the user data) to a
// signal; the closure owns the callable, and the handler goes with the returned connection.
template <typename Callable>
[[nodiscard]] MossGridSignalConnection connectSignal(gpointer instance, const char* signal, Callable&& callable) {
    return MossGridSignalConnection(instance, signals::connect(instance, signal, std::forward<Callable>(callable)));
}

// Connects a member function of an owner that holds the returned connection, and so outlives
// the handler: `connectSignal(window, "close-request", this, &Owner::closeRequested)`.
template <typename Owner, typename Result, typename... Arguments>
[[nodiscard]] MossGridSignalConnection connectSignal(gpointer instance, const char* signal, Owner* owner,
                                                     Result (Owner::*method)(Arguments...)) {
    return connectSignal(instance, signal,
                         [owner, method](Arguments... arguments) -> Result { return (owner->*method)(arguments...); });
}

// Connects a member function of a shared owner, held weakly: once the owner is gone the
// handler does nothing and answers the default (FALSE: the signal goes on).
template <typename Owner, typename Result, typename... Arguments>
[[nodiscard]] MossGridSignalConnection connectSignal(gpointer instance, const char* signal, std::weak_ptr<Owner> owner,
                                                     Result (Owner::*method)(Arguments...)) {
    return connectSignal(instance, signal, [owner = std::move(owner), method](Arguments... arguments) -> Result {
        if (auto self = owner.lock()) return ((*self).*method)(arguments...);
        return Result();
    });
}

// Connects a callable for the whole life of the instance; the callable goes with the
// instance. For objects that outlive their requester and end by themselves: dialogs, downloads.
template <typename Callable>
void connectSignalForInstanceLifetime(gpointer instance, const char* signal, Callable&& callable) {
    signals::connect(instance, signal, std::forward<Callable>(callable));
}

} // namespace mossgrid
