#include "credentials/MossGridSecretServiceItemStore.h"

#include "support/MossGridGLib.h"
#include "support/MossGridOnceCallback.h"
#include "support/MossGridScopedSource.h"

#include <libsecret/secret.h>

#include <functional>
#include <optional>
#include <vector>

namespace mossgrid {
namespace {

void releaseSecretValue(SecretValue* value) { secret_value_unref(value); }
void releaseList(GList* list) { g_list_free(list); }

using MossGridSecretValue = MossGridHandle<SecretValue, releaseSecretValue>;
using MossGridHashTable = MossGridHandle<GHashTable, g_hash_table_unref>;
using MossGridList = MossGridHandle<GList, releaseList>;
using Items = std::vector<MossGridObject<SecretItem>>;

constexpr const char* contentType = "text/plain";

// How long a cancelled call may take to wind down (the service is told to dismiss its prompt)
// before the store stops waiting for it.
constexpr std::chrono::milliseconds cancellationGrace{2000};

// Items are found by their service and account attributes alone, whichever program made them.
const SecretSchema& itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "fr.mossgrid.MossGrid.Credentials";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return schema;
}

MossGridHashTable attributesFor(const MossGridSecretItemQuery& query) {
    MossGridHashTable attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(query.service.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(query.account.c_str()));
    return attributes;
}

// What an asynchronous call leaves behind. Shared with the call's callback, which may outlive
// the wait when the service never answers.
// What the service said when it refused; never the data, which may hold passwords.
void logKeyringFailure(const char* operation, const GError* error) {
    if (error) g_warning("Failed to %s (is the Secret Service working?): %s", operation, error->message);
}

struct CallState {
    MossGridObject<GAsyncResult> result;
};

// Makes the context the thread's default while it lives, so that every callback of the calls
// started meanwhile comes back to it.
class MossGridThreadDefaultContext {
public:
    explicit MossGridThreadDefaultContext(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~MossGridThreadDefaultContext() { g_main_context_pop_thread_default(context_); }
    MossGridThreadDefaultContext(const MossGridThreadDefaultContext&) = delete;
    MossGridThreadDefaultContext& operator=(const MossGridThreadDefaultContext&) = delete;

private:
    GMainContext* context_;
};

// Whether the call works on the item as it is, or creates it.
enum class Purpose { existingItem, newItem };

using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

MossGridSecretItemStatus statusOf(const MossGridSecretItemCopy& copied) { return copied.status; }
MossGridSecretItemStatus statusOf(MossGridSecretItemStatus status) { return status; }

} // namespace

// The store's own main context and its session with the Secret Service. The session is kept
// from one call to the next and dropped after any failure, so that a restarted service or a
// new bus is picked up by the next call.
class MossGridSecretServiceItemStore::Connection {
public:
    explicit Connection(MossGridSecretServiceLimits limits) : limits_(limits), context_(g_main_context_new()) {}

    ~Connection() {
        // The proxies go while their context is the thread's default, as when they were made.
        const MossGridThreadDefaultContext scope(context_.get());
        service_.reset();
        drain();
    }

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one of the operations below with the store's context as the thread's default. A
    // failure may have left the session unusable (the service restarted, the bus went away), so
    // the next operation opens a new one.
    template <typename Operation> auto run(Operation&& operation) {
        const MossGridThreadDefaultContext scope(context_.get());
        auto outcome = operation(*this);
        if (statusOf(outcome) == MossGridSecretItemStatus::failure) service_.reset();
        drain();
        return outcome;
    }

    // Proxies that go away release their signal subscriptions from an idle callback on the
    // context they were made on; run those now rather than leave them for a later call. Bounded,
    // so that a stream of signals from the service cannot hold the caller.
    void drain() {
        constexpr int mostDispatches = 64;
        for (int dispatched = 0; dispatched < mostDispatches && g_main_context_iteration(context_.get(), FALSE);
             ++dispatched) {
        }
    }

    // Starts one asynchronous call and runs the context until it completes. Past the limit the
    // call is cancelled; if it does not wind down either, nothing is returned.
    MossGridObject<GAsyncResult> await(std::chrono::milliseconds limit, const Start& start) {
        auto cancellable = MossGridObject<GCancellable>::adopt(g_cancellable_new());
        // The call keeps its state: a call given up on may still answer during a later wait.
        auto state = std::make_shared<CallState>();
        OnceCallback done(
            [state](GObject*, GAsyncResult* result) { state->result = MossGridObject<GAsyncResult>::retain(result); });
        start(cancellable.get(), done.callback(), done.release());
        bool givenUp = false;
        const ScopedSource deadline = ScopedSource::once(
            limit, [cancellable = cancellable.get()] { g_cancellable_cancel(cancellable); }, context_.get());
        const ScopedSource giveUp = ScopedSource::once(
            limit + cancellationGrace, [&givenUp] { givenUp = true; }, context_.get());
        while (!state->result && !givenUp)
            g_main_context_iteration(context_.get(), TRUE);
        if (!state->result) g_warning("The Secret Service did not answer within %lld ms", (long long)limit.count());
        return std::move(state->result);
    }

    SecretService* service() {
        if (service_) return service_.get();
        auto result = await(limits_.request, [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, done, data);
        });
        if (!result) return nullptr;
        GError* error = nullptr;
        service_ = MossGridObject<SecretService>::adopt(secret_service_open_finish(result.get(), &error));
        const MossGridErrorHandle failure(error);
        logKeyringFailure("open the Secret Service", failure.get());
        if (failure) service_.reset();
        return service_.get();
    }

    // The items of the query, all unlocked. When there is none yet, or a new one is to be made,
    // the default collection, which would hold it, is unlocked as well: a service may hide the
    // items of a locked collection. Nothing when the service fails or something stays locked.
    std::optional<Items> unlockedItems(const MossGridSecretItemQuery& query, Purpose purpose) {
        constexpr int unlockAttempts = 1;
        for (int attempt = 0;; ++attempt) {
            auto items = search(query);
            if (!items) return std::nullopt;
            std::vector<GDBusProxy*> locked;
            for (const auto& item : *items)
                if (secret_item_get_locked(item.get())) locked.push_back(G_DBUS_PROXY(item.get()));

            std::optional<MossGridObject<SecretCollection>> collection;
            if (items->empty() || purpose == Purpose::newItem) {
                collection = defaultCollection();
                if (!collection) return std::nullopt;
                if (*collection && secret_collection_get_locked(collection->get()))
                    locked.push_back(G_DBUS_PROXY(collection->get()));
            }
            if (locked.empty()) return items;
            // Whatever the prompt's answer, the states are read again afresh before use.
            if (attempt >= unlockAttempts || !unlock(locked)) return std::nullopt;
        }
    }

    MossGridSecretItemCopy copy(const MossGridSecretItemQuery& query) {
        auto items = unlockedItems(query, Purpose::existingItem);
        if (!items) return {MossGridSecretItemStatus::failure, std::nullopt};
        if (items->empty()) return {MossGridSecretItemStatus::notFound, std::nullopt};
        SecretItem* item = items->front().get();
        auto result =
            await(limits_.request, [item](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_item_load_secret(item, cancellable, done, data);
            });
        if (!result) return {MossGridSecretItemStatus::failure, std::nullopt};
        GError* error = nullptr;
        const bool loaded = secret_item_load_secret_finish(item, result.get(), &error);
        const MossGridErrorHandle failure(error);
        logKeyringFailure("read the saved logins", failure.get());
        if (!loaded || failure) return {MossGridSecretItemStatus::failure, std::nullopt};

        const MossGridSecretValue value(secret_item_get_secret(item));
        if (!value) return {MossGridSecretItemStatus::success, std::nullopt};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return {MossGridSecretItemStatus::success, std::string(bytes, length)};
    }

    // Every matching item gets the data, so that copies made by other means cannot disagree.
    MossGridSecretItemStatus update(const MossGridSecretItemQuery& query, std::string_view data) {
        auto items = unlockedItems(query, Purpose::existingItem);
        if (!items) return MossGridSecretItemStatus::failure;
        if (items->empty()) return MossGridSecretItemStatus::notFound;
        const MossGridSecretValue value(secret_value_new(data.data(), static_cast<gssize>(data.size()), contentType));
        for (const auto& item : *items) {
            SecretItem* target = item.get();
            auto result = await(limits_.request, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer d) {
                secret_item_set_secret(target, value.get(), cancellable, done, d);
            });
            if (!result) return MossGridSecretItemStatus::failure;
            GError* error = nullptr;
            const bool stored = secret_item_set_secret_finish(target, result.get(), &error);
            const MossGridErrorHandle failure(error);
            logKeyringFailure("update the saved logins", failure.get());
            if (!stored || failure) return MossGridSecretItemStatus::failure;
        }
        return MossGridSecretItemStatus::success;
    }

    // Creates the item in the default collection. Where there is none, the service offers to
    // create one with its own prompt.
    MossGridSecretItemStatus add(const MossGridSecretItemQuery& query, std::string_view data, std::string_view label) {
        if (!unlockedItems(query, Purpose::newItem)) return MossGridSecretItemStatus::failure;
        SecretService* secretService = service();
        if (!secretService) return MossGridSecretItemStatus::failure;
        const auto attributes = attributesFor(query);
        const std::string labelText(label);
        const MossGridSecretValue value(secret_value_new(data.data(), static_cast<gssize>(data.size()), contentType));
        auto result = await(limits_.prompt, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer d) {
            secret_service_store(secretService, &itemSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 labelText.c_str(), value.get(), cancellable, done, d);
        });
        if (!result) return MossGridSecretItemStatus::failure;
        GError* error = nullptr;
        const bool stored = secret_service_store_finish(secretService, result.get(), &error);
        const MossGridErrorHandle failure(error);
        logKeyringFailure("store the saved logins", failure.get());
        return stored && !failure ? MossGridSecretItemStatus::success : MossGridSecretItemStatus::failure;
    }

    MossGridSecretItemStatus remove(const MossGridSecretItemQuery& query) {
        auto items = unlockedItems(query, Purpose::existingItem);
        if (!items) return MossGridSecretItemStatus::failure;
        if (items->empty()) return MossGridSecretItemStatus::notFound;
        for (const auto& item : *items) {
            SecretItem* target = item.get();
            auto result =
                await(limits_.prompt, [target](GCancellable* cancellable, GAsyncReadyCallback done, gpointer d) {
                    secret_item_delete(target, cancellable, done, d);
                });
            if (!result) return MossGridSecretItemStatus::failure;
            GError* error = nullptr;
            const bool deleted = secret_item_delete_finish(target, result.get(), &error);
            const MossGridErrorHandle failure(error);
            logKeyringFailure("delete the saved logins", failure.get());
            if (!deleted || failure) return MossGridSecretItemStatus::failure;
        }
        return MossGridSecretItemStatus::success;
    }

private:
    // The collection behind the "default" alias: an empty object when there is none, nothing
    // when the service fails.
    std::optional<MossGridObject<SecretCollection>> defaultCollection() {
        SecretService* secretService = service();
        if (!secretService) return std::nullopt;
        auto result =
            await(limits_.request, [secretService](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_collection_for_alias(secretService, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                            cancellable, done, data);
            });
        if (!result) return std::nullopt;
        GError* error = nullptr;
        auto collection =
            MossGridObject<SecretCollection>::adopt(secret_collection_for_alias_finish(result.get(), &error));
        const MossGridErrorHandle failure(error);
        logKeyringFailure("find the default collection", failure.get());
        if (failure) return std::nullopt;
        return collection;
    }

    // Every matching item, locked or not, as fresh proxies whose lock state is current.
    std::optional<Items> search(const MossGridSecretItemQuery& query) {
        SecretService* secretService = service();
        if (!secretService) return std::nullopt;
        const auto attributes = attributesFor(query);
        auto result = await(limits_.request, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_search(secretService, &itemSchema(), attributes.get(), SECRET_SEARCH_ALL, cancellable, done,
                                  data);
        });
        if (!result) return std::nullopt;
        GError* error = nullptr;
        const MossGridList found(secret_service_search_finish(secretService, result.get(), &error));
        const MossGridErrorHandle failure(error);
        logKeyringFailure("search the saved logins", failure.get());
        Items items;
        for (GList* link = found.get(); link; link = link->next)
            items.push_back(MossGridObject<SecretItem>::adopt(SECRET_ITEM(link->data)));
        if (failure) return std::nullopt;
        return items;
    }

    // Asks the service to unlock the objects, which may show the desktop's prompt.
    bool unlock(const std::vector<GDBusProxy*>& objects) {
        SecretService* secretService = service();
        if (!secretService) return false;
        MossGridList list(nullptr);
        for (auto object = objects.rbegin(); object != objects.rend(); ++object)
            list.reset(g_list_prepend(list.release(), *object));
        auto result = await(limits_.prompt, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_service_unlock(secretService, list.get(), cancellable, done, data);
        });
        if (!result) return false;
        GList* unlocked = nullptr;
        GError* error = nullptr;
        secret_service_unlock_finish(secretService, result.get(), &unlocked, &error);
        g_list_free_full(unlocked, g_object_unref);
        const MossGridErrorHandle failure(error);
        logKeyringFailure("unlock the saved logins", failure.get());
        return !failure;
    }

    MossGridSecretServiceLimits limits_;
    MossGridMainContext context_;
    MossGridObject<SecretService> service_;
};

MossGridSecretServiceItemStore::MossGridSecretServiceItemStore(MossGridSecretServiceLimits limits)
    : connection_(std::make_unique<Connection>(limits)) {}

MossGridSecretServiceItemStore::~MossGridSecretServiceItemStore() = default;

MossGridSecretItemCopy MossGridSecretServiceItemStore::copy(const MossGridSecretItemQuery& query) {
    std::lock_guard lock(mutex_);
    return connection_->run([&](Connection& connection) { return connection.copy(query); });
}

MossGridSecretItemStatus MossGridSecretServiceItemStore::update(const MossGridSecretItemQuery& query,
                                                                std::string_view data) {
    std::lock_guard lock(mutex_);
    return connection_->run([&](Connection& connection) { return connection.update(query, data); });
}

MossGridSecretItemStatus MossGridSecretServiceItemStore::add(const MossGridSecretItemQuery& query,
                                                             std::string_view data, std::string_view label) {
    std::lock_guard lock(mutex_);
    return connection_->run([&](Connection& connection) { return connection.add(query, data, label); });
}

MossGridSecretItemStatus MossGridSecretServiceItemStore::remove(const MossGridSecretItemQuery& query) {
    std::lock_guard lock(mutex_);
    return connection_->run([&](Connection& connection) { return connection.remove(query); });
}

} // namespace mossgrid
