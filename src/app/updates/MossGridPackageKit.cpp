#include "updates/MossGridPackageKit.h"

#include "support/MossGridGLib.h"
#include "updates/MossGridUpdaterError.h"

#include <string>
#include <utility>

namespace mossgrid {
namespace {

constexpr const char* serviceName = "org.freedesktop.PackageKit";
constexpr const char* servicePath = "/org/freedesktop/PackageKit";
constexpr const char* transactionInterface = "org.freedesktop.PackageKit.Transaction";
constexpr guint32 exitSuccess = 1;
// Installing asks polkit, which may wait for the user as long as it likes.
constexpr int installTimeoutMilliseconds = G_MAXINT;
constexpr int serviceTimeoutMilliseconds = 10000;

struct Installation {
    std::filesystem::path package;
    std::function<void(MossGridPackageKit::Result)> finished;
    MossGridObject<GDBusConnection> bus;
    std::string transaction;
    guint finishedSignal = 0;
    guint errorSignal = 0;
    std::string errorDetails;

    ~Installation() { unsubscribe(); }

    // The Finished subscription holds the installation; it goes when the installation ends.
    void unsubscribe() {
        if (bus && finishedSignal) g_dbus_connection_signal_unsubscribe(bus.get(), std::exchange(finishedSignal, 0));
        if (bus && errorSignal) g_dbus_connection_signal_unsubscribe(bus.get(), std::exchange(errorSignal, 0));
    }

    void finish(MossGridPackageKit::Result result) {
        if (finished) std::exchange(finished, nullptr)(std::move(result));
        unsubscribe();
    }
    void fail(const std::string& why) {
        finish({MossGridPackageKit::Outcome::failed,
                updaterError(MossGridUpdaterErrorCode::installFailed, "L’installation du paquet a échoué : " + why)});
    }
};

using Hold = std::shared_ptr<Installation>;

void installFiles(const Hold& installation);

void transactionCreated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<Hold> hold(static_cast<Hold*>(data));
    Installation& installation = **hold;
    GError* rawError = nullptr;
    MossGridVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &rawError));
    MossGridErrorHandle error(rawError);
    if (!reply) {
        // No PackageKit on this system (or none allowed to start): the system's updates decide.
        g_debug("PackageKit does not answer: %s", errorMessage(error.get()).c_str());
        installation.finish({MossGridPackageKit::Outcome::unavailable, {}});
        return;
    }
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    installation.transaction = path;
    installFiles(*hold);
}

void installFiles(const Hold& installation) {
    GDBusConnection* bus = installation->bus.get();
    const char* path = installation->transaction.c_str();
    std::weak_ptr<Installation> weak = installation;
    auto* errorHolder = new std::weak_ptr<Installation>(weak);
    installation->errorSignal = g_dbus_connection_signal_subscribe(
        bus, serviceName, transactionInterface, "ErrorCode", path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           gpointer data) noexcept {
            auto self = static_cast<std::weak_ptr<Installation>*>(data)->lock();
            if (!self || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
            const char* details = nullptr;
            guint32 code = 0;
            g_variant_get(parameters, "(u&s)", &code, &details);
            self->errorDetails = details ? details : "";
        },
        errorHolder, [](gpointer data) noexcept { delete static_cast<std::weak_ptr<Installation>*>(data); });
    auto* finishedHolder = new Hold(installation);
    installation->finishedSignal = g_dbus_connection_signal_subscribe(
        bus, serviceName, transactionInterface, "Finished", path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           gpointer data) noexcept {
            Hold self = *static_cast<Hold*>(data);
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
            guint32 exit = 0;
            guint32 runtime = 0;
            g_variant_get(parameters, "(uu)", &exit, &runtime);
            if (exit == exitSuccess)
                self->finish({MossGridPackageKit::Outcome::installed, {}});
            else
                self->fail(self->errorDetails.empty() ? "PackageKit a arrêté l’installation." : self->errorDetails);
        },
        finishedHolder, [](gpointer data) noexcept { delete static_cast<Hold*>(data); });

    // polkit may show its question to the user.
    const char* hints[] = {"interactive=true", nullptr};
    g_dbus_connection_call(bus, serviceName, path, transactionInterface, "SetHints", g_variant_new("(^as)", hints),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, serviceTimeoutMilliseconds, nullptr, nullptr, nullptr);
    const std::string file = installation->package.string();
    const char* files[] = {file.c_str(), nullptr};
    g_dbus_connection_call(
        bus, serviceName, path, transactionInterface, "InstallFiles", g_variant_new("(t^as)", guint64(0), files),
        nullptr, G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, installTimeoutMilliseconds, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<Hold> hold(static_cast<Hold*>(data));
            GError* rawError = nullptr;
            MossGridVariant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &rawError));
            MossGridErrorHandle error(rawError);
            // Success is told by the transaction's Finished signal.
            if (!reply) (*hold)->fail(errorMessage(error.get()));
        },
        new Hold(installation));
}

} // namespace

void MossGridPackageKit::installFile(const std::filesystem::path& package, std::function<void(Result)> finished) {
    auto installation = std::make_shared<Installation>();
    installation->package = package;
    installation->finished = std::move(finished);
    GError* rawError = nullptr;
    installation->bus = MossGridObject<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &rawError));
    MossGridErrorHandle error(rawError);
    if (!installation->bus) {
        g_debug("No system bus: %s", errorMessage(error.get()).c_str());
        installation->finish({Outcome::unavailable, {}});
        return;
    }
    g_dbus_connection_call(installation->bus.get(), serviceName, servicePath, serviceName, "CreateTransaction", nullptr,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, serviceTimeoutMilliseconds, nullptr,
                           transactionCreated, new Hold(installation));
}

} // namespace mossgrid
