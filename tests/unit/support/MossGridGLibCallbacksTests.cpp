/*
 * Exercises the GLib helpers on a private main context created for each test: signal connections,
 * the once callback for asynchronous calls, and scoped main-loop sources. Most tests move a shared
 * Token into the callable and watch it through a weak_ptr. When the pointer expires, that shows
 * the helper destroyed its copy of the callable at that point. The fixture's runUntil and runPast
 * step the context without blocking until a condition or a time is reached. The asynchronous tests
 * push the context as the thread default while they run so that the call's answer is dispatched
 * there.
 */
#include "support/MossGridGLib.h"
#include "support/MossGridOnceCallback.h"
#include "support/MossGridScopedSource.h"
#include "support/MossGridSignalConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace mossgrid {
namespace {

using namespace std::chrono_literals;

// A private main context per test, run until a condition holds or a deadline passes.
class GLibCallbacks : public ::testing::Test {
protected:
    GMainContext* context() const { return context_.get(); }

    // The condition is checked before each step and once more at the deadline, so a condition met
    // by the last step still counts. Stepping with FALSE never blocks, so the loop spins while
    // nothing is ready.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 5s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) return condition();
            g_main_context_iteration(context(), FALSE);
        }
        return true;
    }

    // Runs the context for the time given: everything due meanwhile has its chance to run.
    void runPast(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        // The deadline is one second longer than the wait, so runUntil stops on the time condition
        // and not on its own deadline.
        runUntil([end] { return std::chrono::steady_clock::now() >= end; }, duration + 1s);
    }

private:
    // A new fixture, and with it a new context, is made for each test, so sources left over from
    // one test cannot run in another.
    MossGridMainContext context_{g_main_context_new()};
};

// The state a callable holds; it is released when no callable copy holds it any longer.
struct Token {};

// An action's "activate" signal: a plain GObject signal, no display needed.
MossGridObject<GSimpleAction> makeAction() {
    return MossGridObject<GSimpleAction>::adopt(g_simple_action_new("test", nullptr));
}

void activate(const MossGridObject<GSimpleAction>& action) { g_action_activate(G_ACTION(action.get()), nullptr); }

class Activations {
public:
    // The signature matches GSimpleAction's "activate" signal, which passes the action and its
    // parameter.
    void activated(GSimpleAction*, GVariant*) { ++count; }
    int count = 0;
};

// Derives from enable_shared_from_this so that the test can pass weak_from_this() to
// connectSignal.
class SharedActivations : public Activations, public std::enable_shared_from_this<SharedActivations> {
public:
    void activatedShared(GSimpleAction* action, GVariant* parameter) { activated(action, parameter); }
};

TEST_F(GLibCallbacks, SignalHandlerRunsUntilItsConnectionIsGoneAndThenIsReleased) {
    enum class Ending { connectionDestroyed, connectionOverwritten, objectDestroyedFirst, disconnected };
    // Four ways for a connection to end. After each one, the first handler's callable must be gone
    // and must not run again.
    for (const Ending ending : {Ending::connectionDestroyed, Ending::connectionOverwritten,
                                Ending::objectDestroyedFirst, Ending::disconnected}) {
        SCOPED_TRACE(static_cast<int>(ending));
        auto action = makeAction();
        auto token = std::make_shared<Token>();
        std::weak_ptr<Token> held = token;
        int runs = 0;
        int laterRuns = 0;
        // The token is moved into the lambda, so the handler's callable holds its only strong
        // reference. held therefore expires exactly when that callable is destroyed.
        std::optional<MossGridSignalConnection> connection = connectSignal(
            action.get(), "activate", [&runs, token = std::move(token)](GSimpleAction*, GVariant*) { ++runs; });
        activate(action);
        EXPECT_EQ(runs, 1);
        switch (ending) {
        case Ending::connectionDestroyed:
            connection.reset();
            break;
        case Ending::connectionOverwritten:
            *connection =
                connectSignal(action.get(), "activate", [&laterRuns](GSimpleAction*, GVariant*) { ++laterRuns; });
            break;
        case Ending::objectDestroyedFirst:
            // The action is destroyed first, so the connection ends after its object is gone, and
            // the handler must still be released. Resetting action makes it null, so the
            // activation below is skipped.
            action.reset();
            connection.reset();
            break;
        case Ending::disconnected:
            connection->disconnect();
            EXPECT_FALSE(connection->connected());
            break;
        }
        EXPECT_TRUE(held.expired()) << "the handler's callable outlived its connection";
        // When the action still exists, a fresh activation checks that the old handler no longer
        // runs.
        if (action) activate(action);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(laterRuns, ending == Ending::connectionOverwritten ? 1 : 0);
    }
}

TEST_F(GLibCallbacks, MovedConnectionKeepsTheHandlerAndTheEmptiedOneDisconnectsNothing) {
    auto action = makeAction();
    int runs = 0;
    MossGridSignalConnection first =
        connectSignal(action.get(), "activate", [&runs](GSimpleAction*, GVariant*) { ++runs; });
    // After the move, first is empty, so calling its disconnect must leave the handler held by
    // second connected.
    MossGridSignalConnection second = std::move(first);
    first.disconnect();
    activate(action);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(second.connected());
    // Assigning an empty connection disconnects the handler that second held.
    second = MossGridSignalConnection();
    activate(action);
    EXPECT_EQ(runs, 1);
}

TEST_F(GLibCallbacks, MemberFunctionHandlerRunsOnItsOwner) {
    auto action = makeAction();
    Activations owner;
    {
        // The raw-pointer form. Leaving the brace ends the connection and stops further calls;
        // owner outlives it.
        MossGridSignalConnection connection = connectSignal(action.get(), "activate", &owner, &Activations::activated);
        activate(action);
        activate(action);
    }
    activate(action);
    EXPECT_EQ(owner.count, 2);
}

TEST_F(GLibCallbacks, WeaklyHeldOwnerGoneBeforeTheSignalIsNotCalledNorKeptAlive) {
    auto action = makeAction();
    auto owner = std::make_shared<SharedActivations>();
    std::weak_ptr<SharedActivations> watched = owner;
    // With a weak_ptr the connection must not keep the owner alive, and it must skip the call once
    // the owner has expired.
    MossGridSignalConnection connection =
        connectSignal(action.get(), "activate", owner->weak_from_this(), &SharedActivations::activatedShared);
    activate(action);
    EXPECT_EQ(owner->count, 1);
    owner.reset();
    EXPECT_TRUE(watched.expired()) << "the connection kept its owner alive";
    activate(action); // must not reach the owner that is gone
}

TEST_F(GLibCallbacks, InstanceLifetimeHandlerIsReleasedWithTheInstance) {
    auto action = makeAction();
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> held = token;
    int runs = 0;
    // No connection object is returned. The handler lives as long as the action, so the token is
    // still held after the activation and expires only when the action's last reference goes.
    connectSignalForInstanceLifetime(action.get(), "activate",
                                     [&runs, token = std::move(token)](GSimpleAction*, GVariant*) { ++runs; });
    activate(action);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(held.expired());
    action.reset();
    EXPECT_TRUE(held.expired());
}

// A call that only ends when it is cancelled: waiting for a connection nobody makes.
struct PendingAccept {
    // A listener with no port yet; start adds one.
    MossGridObject<GSocketListener> listener = MossGridObject<GSocketListener>::adopt(g_socket_listener_new());
    MossGridObject<GCancellable> cancellable = MossGridObject<GCancellable>::adopt(g_cancellable_new());

    // Binds any free port and starts an accept that nobody answers, so only cancelling the
    // cancellable can finish it. callback() and release() hand the call the function and the data
    // pointer for done's callable.
    void start(OnceCallback& done) {
        GError* rawError = nullptr;
        const guint16 port = g_socket_listener_add_any_inet_port(listener.get(), nullptr, &rawError);
        MossGridErrorHandle error(rawError);
        ASSERT_NE(port, 0) << errorMessage(error.get());
        g_socket_listener_accept_async(listener.get(), cancellable.get(), done.callback(), done.release());
    }
};

TEST_F(GLibCallbacks, OnceCallbackOfACancelledCallRunsOnceWithTheCancellationAndIsReleased) {
    // The accept answers on the thread-default context, so the private context is pushed before
    // the call starts and popped after the answer arrives.
    g_main_context_push_thread_default(context());
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> held = token;
    int runs = 0;
    bool cancelled = false;
    PendingAccept accept;
    OnceCallback done([&, token = std::move(token)](GObject* source, GAsyncResult* result) {
        ++runs;
        GError* rawError = nullptr;
        MossGridObject<GSocketConnection> connection = MossGridObject<GSocketConnection>::adopt(
            g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, &rawError));
        MossGridErrorHandle error(rawError);
        // The cancellation reaches the callback as a G_IO_ERROR_CANCELLED error from
        // g_socket_listener_accept_finish.
        cancelled = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
    });
    accept.start(done);
    // Running for 20ms shows the call is really pending: there is no answer yet and the callable
    // is still held.
    runPast(20ms);
    EXPECT_EQ(runs, 0) << "the call answered before it was cancelled";
    EXPECT_FALSE(held.expired()) << "the callable went before its call answered";
    g_cancellable_cancel(accept.cancellable.get());
    EXPECT_TRUE(runUntil([&] { return runs > 0; }));
    // Running on after the first answer would reveal a second run.
    runPast(20ms);
    g_main_context_pop_thread_default(context());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(cancelled);
    // done is still in scope here, so the expiry shows that the callable left together with the
    // answered call, not when done was destroyed.
    EXPECT_TRUE(held.expired()) << "the callable outlived its call";
}

TEST_F(GLibCallbacks, OnceCallbackOfAnAnsweredCallRunsWithItsResult) {
    g_main_context_push_thread_default(context());
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> held = token;
    std::optional<bool> isFolder;
    // Querying the type of the root folder gives the callback a call that answers with a result.
    auto root = MossGridObject<GFile>::adopt(g_file_new_for_path("/"));
    OnceCallback done([&, token = std::move(token)](GObject* source, GAsyncResult* result) {
        auto info = MossGridObject<GFileInfo>::adopt(g_file_query_info_finish(G_FILE(source), result, nullptr));
        // A null info, from a failed query, gives false. So has_value shows that the callback ran,
        // and the later comparison with true shows that the query succeeded.
        isFolder = info && g_file_info_get_file_type(info.get()) == G_FILE_TYPE_DIRECTORY;
    });
    g_file_query_info_async(root.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT,
                            nullptr, done.callback(), done.release());
    EXPECT_TRUE(runUntil([&] { return isFolder.has_value(); }));
    g_main_context_pop_thread_default(context());
    EXPECT_EQ(isFolder, true);
    EXPECT_TRUE(held.expired());
}

TEST_F(GLibCallbacks, OnceCallbackNeverHandedToACallIsReleasedWithoutRunning) {
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> held = token;
    bool ran = false;
    {
        // This callable is never passed to a call, so done still owns it and drops it without
        // running it when done goes out of scope.
        OnceCallback done([&ran, token = std::move(token)](GObject*, GAsyncResult*) { ran = true; });
        EXPECT_FALSE(held.expired());
    }
    EXPECT_TRUE(held.expired());
    EXPECT_FALSE(ran);
}

TEST_F(GLibCallbacks, OneShotTimerFiresOnceAndReleasesItsCallable) {
    auto token = std::make_shared<Token>();
    std::weak_ptr<Token> held = token;
    int fired = 0;
    // once takes the delay, the callable to run and the context to attach to.
    auto timer = ScopedSource::once(
        5ms, [&fired, token = std::move(token)] { ++fired; }, context());
    EXPECT_TRUE(timer.active());
    EXPECT_TRUE(runUntil([&] { return fired > 0; }));
    // Running on for 30ms after the first firing would reveal a second one.
    runPast(30ms);
    EXPECT_EQ(fired, 1);
    // After firing, the one-shot handle reports that it is inactive.
    EXPECT_FALSE(timer.active());
    EXPECT_TRUE(held.expired());
}

TEST_F(GLibCallbacks, TimerNeverFiresOnceItsHandleIsGone) {
    enum class Ending { destroyed, reset, overwritten, movedFromAndDestroyed };
    // For each way of ending the handle, and for both kinds of timer, the callable must be
    // released at once and the 5ms timer must not fire during the following 40ms.
    for (const Ending ending : {Ending::destroyed, Ending::reset, Ending::overwritten, Ending::movedFromAndDestroyed}) {
        for (const bool repeating : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "ending " << static_cast<int>(ending) << ", repeating " << repeating);
            auto token = std::make_shared<Token>();
            std::weak_ptr<Token> held = token;
            int fired = 0;
            int laterFired = 0;
            // fire is cleared once the timer is made, so the only place the token can still be
            // held is the timer. held expiring below is then down to the handle ending.
            std::function<void()> fire = [&fired, token = std::move(token)] { ++fired; };
            std::optional<ScopedSource> timer =
                repeating ? ScopedSource::repeating(5ms, fire, context()) : ScopedSource::once(5ms, fire, context());
            fire = nullptr;
            switch (ending) {
            case Ending::destroyed:
                timer.reset();
                break;
            case Ending::reset:
                timer->reset();
                EXPECT_FALSE(timer->active());
                break;
            case Ending::overwritten:
                *timer = ScopedSource::once(
                    5ms, [&laterFired] { ++laterFired; }, context());
                break;
            case Ending::movedFromAndDestroyed: {
                // The handle moved into moved is destroyed at the closing brace of this case. The
                // moved-from handle must report that it is inactive.
                ScopedSource moved = std::move(*timer);
                EXPECT_FALSE(timer->active());
                break;
            }
            }
            EXPECT_TRUE(held.expired()) << "the timer's callable outlived its handle";
            // 40ms is well past the 5ms delay, so any timer that survived would have fired.
            runPast(40ms);
            EXPECT_EQ(fired, 0);
            EXPECT_EQ(laterFired, ending == Ending::overwritten ? 1 : 0);
        }
    }
}

TEST_F(GLibCallbacks, RepeatingTimerFiresUntilItsOwnCallableDestroysIt) {
    std::optional<ScopedSource> timer;
    int fired = 0;
    timer = ScopedSource::repeating(
        2ms,
        [&] {
            // Resetting the optional from inside the callable destroys the source during its own
            // dispatch. Firing must stop at exactly three.
            if (++fired == 3) timer.reset();
        },
        context());
    EXPECT_TRUE(runUntil([&] { return fired >= 3; }));
    runPast(30ms);
    EXPECT_EQ(fired, 3);
}

TEST_F(GLibCallbacks, AttachedSourceRunsOnItsContextWhileItsCallableAsksToGoOn) {
    std::vector<int> runs;
    // attach takes a source that already exists, here an idle source, together with a callable. A
    // true result keeps the source attached, and false removes it after that run.
    auto source = ScopedSource::attach(
        g_idle_source_new(),
        [&runs] {
            // Each run records its index, so the runs give 0, 1, 2. The third run returns false
            // because the size has then reached 3.
            runs.push_back(int(runs.size()));
            return runs.size() < 3;
        },
        context());
    // The main context does not run it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(runUntil([&] { return runs.size() >= 3; }));
    runPast(20ms);
    EXPECT_EQ(runs, (std::vector<int>{0, 1, 2}));
    // Once the callable has returned false, the handle reports that it is inactive.
    EXPECT_FALSE(source.active());
}

} // namespace
} // namespace mossgrid
