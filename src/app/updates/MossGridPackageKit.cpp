/*
 * Installs a package file through PackageKit on the system bus in three asynchronous steps:
 * CreateTransaction on the service yields a transaction path, SetHints and InstallFiles are then
 * sent to that transaction, and its Finished signal decides the outcome, with an ErrorCode signal
 * supplying the failure text. One shared Installation carries the state through these steps; the
 * pending D-Bus reply callbacks and the Finished subscription each hold it, so it lives until the
 * last of them lets go. finish reports at most once and drops both subscriptions. No system bus,
 * or no answer from PackageKit, gives the unavailable outcome rather than a failure.
 */
#include "updates/MossGridPackageKit.h"

#include "support/MossGridGLib.h"
#include "support/MossGridOnceCallback.h"
#include "updates/MossGridUpdaterError.h"

#include <memory>
#include <string>
#include <utility>

namespace mossgrid {
namespace {

constexpr const char* serviceName = "org.freedesktop.PackageKit";
constexpr const char* servicePath = "/org/freedesktop/PackageKit";
constexpr const char* transactionInterface = "org.freedesktop.PackageKit.Transaction";
// The exit value that Finished must carry for success; every other value leads to fail.
constexpr guint32 exitSuccess = 1;
// Installing asks polkit, which may wait for the user as long as it likes.
constexpr int installTimeoutMilliseconds = G_MAXINT;
// Bound for CreateTransaction and SetHints, which need no answer from the user: 10 seconds.
constexpr int serviceTimeoutMilliseconds = 10000;

// One signal of a transaction, subscribed to until this object ends. GDBus owns the handler
// and releases it once the subscription is gone.
class TransactionSignal {
public:
    using Handler = std::function<void(GVariant* parameters)>;

    TransactionSignal() = default;
    // The bus is retained so that reset can unsubscribe on it later. Matching on sender,
    // interface, member and object path means only this transaction's signal reaches the handler.
    TransactionSignal(GDBusConnection* bus, const std::string& path, const char* member, Handler handler)
        : bus_(MossGridObject<GDBusConnection>::retain(bus)) {
        auto owned = std::make_unique<Handler>(std::move(handler));
        id_ = g_dbus_connection_signal_subscribe(
            bus, serviceName, transactionInterface, member, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               gpointer data) noexcept { (*static_cast<Handler*>(data))(parameters); },
            owned.release(), [](gpointer data) noexcept { delete static_cast<Handler*>(data); });
    }
    TransactionSignal(const TransactionSignal&) = delete;
    TransactionSignal& operator=(const TransactionSignal&) = delete;
    // The current subscription is dropped first; the other's id is then zeroed so its destructor
    // does not unsubscribe the subscription now owned here.
    TransactionSignal& operator=(TransactionSignal&& other) noexcept {
        if (this != &other) {
            reset();
            bus_ = std::move(other.bus_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~TransactionSignal() { reset(); }

    void reset() {
        // Exchanging the id for 0 makes reset repeatable: a later call, or the destructor after
        // reset, finds no id and only clears the bus.
        if (bus_ && id_) g_dbus_connection_signal_unsubscribe(bus_.get(), std::exchange(id_, 0));
        bus_.reset();
    }

private:
    MossGridObject<GDBusConnection> bus_;
    guint id_ = 0;
};

// The state of one installation, shared by its pending callbacks; transaction is filled in once
// CreateTransaction answers.
struct Installation {
    std::filesystem::path package;
    std::function<void(MossGridPackageKit::Result)> finished;
    MossGridObject<GDBusConnection> bus;
    std::string transaction;
    TransactionSignal finishedSignal;
    TransactionSignal errorSignal;
    std::string errorDetails;

    // The Finished subscription holds the installation; it goes when the installation ends.
    void unsubscribe() {
        finishedSignal.reset();
        errorSignal.reset();
    }

    void finish(MossGridPackageKit::Result result) {
        // The callback is exchanged for null before it runs, so a second finish, such as a
        // Finished after an InstallFiles error, reports nothing.
        if (finished) std::exchange(finished, nullptr)(std::move(result));
        unsubscribe();
    }
    void fail(const std::string& why) {
        // The reason is wrapped into an installFailed error with a French message and reported as
        // the failed outcome.
        finish({MossGridPackageKit::Outcome::failed,
                updaterError(MossGridUpdaterErrorCode::installFailed, "L’installation du paquet a échoué : " + why)});
    }
};

using Hold = std::shared_ptr<Installation>;

void installFiles(const Hold& installation);

void transactionCreated(const Hold& installation, GDBusConnection* bus, GAsyncResult* result) {
    GError* rawError = nullptr;
    MossGridVariant reply(g_dbus_connection_call_finish(bus, result, &rawError));
    MossGridErrorHandle error(rawError);
    // Any call error, a missing service or a timeout alike, maps to unavailable, with no error
    // attached.
    if (!reply) {
        // No PackageKit on this system (or none allowed to start): the system's updates decide.
        g_debug("PackageKit does not answer: %s", errorMessage(error.get()).c_str());
        installation->finish({MossGridPackageKit::Outcome::unavailable, {}});
        return;
    }
    const char* path = nullptr;
    // The reply type was fixed to (o) in the call, so the path can be borrowed with &o; it is
    // copied into transaction before reply is released.
    g_variant_get(reply.get(), "(&o)", &path);
    installation->transaction = path;
    installFiles(installation);
}

void installFiles(const Hold& installation) {
    GDBusConnection* bus = installation->bus.get();
    const std::string& path = installation->transaction;
    std::weak_ptr<Installation> weak = installation;
    // Both subscriptions exist before InstallFiles is sent, so an early Finished or ErrorCode is
    // not missed. This handler holds the installation only weakly, so only the Finished
    // subscription keeps it alive.
    installation->errorSignal = TransactionSignal(bus, path, "ErrorCode", [weak](GVariant* parameters) {
        auto self = weak.lock();
        // Signals with an unexpected argument type are ignored; the numeric code is read but only
        // its text is kept.
        if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        const char* details = nullptr;
        guint32 code = 0;
        g_variant_get(parameters, "(u&s)", &code, &details);
        // A later ErrorCode overwrites an earlier one; this text becomes the failure reason if
        // Finished reports any exit other than success.
        self->errorDetails = details ? details : "";
    });
    installation->finishedSignal = TransactionSignal(bus, path, "Finished", [installation](GVariant* parameters) {
        // Held here: finishing ends the subscription that holds it.
        Hold self = installation;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        guint32 exit = 0;
        guint32 runtime = 0;
        g_variant_get(parameters, "(uu)", &exit, &runtime);
        if (exit == exitSuccess)
            self->finish({MossGridPackageKit::Outcome::installed, {}});
        else
            self->fail(self->errorDetails.empty() ? "PackageKit a arrêté l’installation." : self->errorDetails);
    });

    // polkit may show its question to the user.
    const char* hints[] = {"interactive=true", nullptr};
    // Sent with no reply callback: its answer and any error are ignored, and InstallFiles follows
    // without waiting for it.
    g_dbus_connection_call(bus, serviceName, path.c_str(), transactionInterface, "SetHints",
                           g_variant_new("(^as)", hints), nullptr, G_DBUS_CALL_FLAGS_NONE, serviceTimeoutMilliseconds,
                           nullptr, nullptr, nullptr);
    const std::string file = installation->package.string();
    const char* files[] = {file.c_str(), nullptr};
    // Only an error reply acts here: fail reports it and ends both subscriptions.
    OnceCallback done([installation](GObject* source, GAsyncResult* result) {
        GError* rawError = nullptr;
        MossGridVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &rawError));
        MossGridErrorHandle error(rawError);
        // Success is told by the transaction's Finished signal.
        if (!reply) installation->fail(errorMessage(error.get()));
    });
    // The 0 is the transaction-flags argument; interactive authorization together with the
    // unbounded timeout lets polkit's prompt wait for the user.
    g_dbus_connection_call(bus, serviceName, path.c_str(), transactionInterface, "InstallFiles",
                           g_variant_new("(t^as)", guint64(0), files), nullptr,
                           G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, installTimeoutMilliseconds, nullptr,
                           done.callback(), done.release());
}

} // namespace

void MossGridPackageKit::installFile(const std::filesystem::path& package, std::function<void(Result)> finished) {
    auto installation = std::make_shared<Installation>();
    installation->package = package;
    installation->finished = std::move(finished);
    GError* rawError = nullptr;
    // g_bus_get_sync blocks the calling thread until the system bus connection is made or fails.
    installation->bus = MossGridObject<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &rawError));
    MossGridErrorHandle error(rawError);
    if (!installation->bus) {
        g_debug("No system bus: %s", errorMessage(error.get()).c_str());
        // Here finished runs synchronously, before installFile returns.
        installation->finish({Outcome::unavailable, {}});
        return;
    }
    OnceCallback done([installation](GObject* source, GAsyncResult* result) {
        transactionCreated(installation, G_DBUS_CONNECTION(source), result);
    });
    // GDBus checks the reply against (o), so a reply of any other shape arrives as an error and
    // ends as unavailable.
    g_dbus_connection_call(installation->bus.get(), serviceName, servicePath, serviceName, "CreateTransaction", nullptr,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, serviceTimeoutMilliseconds, nullptr,
                           done.callback(), done.release());
}

} // namespace mossgrid
