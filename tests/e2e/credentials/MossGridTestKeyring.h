/*
 * Gives tests a synchronous libsecret view of the keyring. MossGridTestKeyring opens one Secret
 * Service session when it is built, and each of its methods then searches, stores, locks or
 * unlocks through that session. Items are matched on two attributes: the service it was given, and
 * the service host as the account. items() copies each match's label, attributes, lock state and
 * secret into a KeyringItem that owns its SecretItem. Failures are recorded with ADD_FAILURE or
 * ASSERT rather than thrown, so callers go on with empty or null results.
 */
#pragma once

// The test's own view of the private keyring that scripts/with-keyring.sh starts: libsecret
// used directly and synchronously, independently of the credential store under test.

#include "browser/MossGridNavigationPolicy.h"
#include "support/MossGridGLib.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mossgrid {

// Set only inside scripts/with-keyring.sh: tests that lock the collection must never run on
// someone's own keyring.
inline constexpr const char* keyringPasswordVariable = "MOSSGRID_TEST_KEYRING_PASSWORD";

// Lets MossGridHandle release a SecretValue through secret_value_unref.
inline void releaseSecretValue(SecretValue* value) { secret_value_unref(value); }
using SecretValueHandle = MossGridHandle<SecretValue, releaseSecretValue>;
using HashTableHandle = MossGridHandle<GHashTable, g_hash_table_unref>;

// Takes ownership of the error: the handle frees it on return, so the caller must neither use nor
// free it afterwards.
inline std::string describe(GError* error) {
    const MossGridErrorHandle owned(error);
    return errorMessage(owned.get());
}

// Each key and value is duplicated because the table frees both with g_free. For example, service
// "fr.mossgrid.mac.credentials" gives account "mossgrid.test", the pair the store's own item
// carries.
inline HashTableHandle attributesFor(const std::string& service) {
    HashTableHandle attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("account"),
                        g_strdup(MossGridNavigationPolicy::serviceHost().c_str()));
    return attributes;
}

// An item as libsecret sees it, independently of the store under test.
struct KeyringItem {
    // Holds the reference adopted from the search result list.
    MossGridObject<SecretItem> item;
    std::string label;
    std::map<std::string, std::string> attributes;
    bool locked = false;
    // Unset when libsecret handed back no loaded secret for the item.
    std::optional<std::string> secret;
};

// The test's own view of the keyring: libsecret's shared service, used synchronously.
class MossGridTestKeyring {
public:
    // If no session opens, the failure is recorded and service_ stays null for every later call.
    explicit MossGridTestKeyring(std::string service) : testService_(std::move(service)) {
        GError* error = nullptr;
        service_ =
            MossGridObject<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
        if (!service_) ADD_FAILURE() << "no Secret Service: " << describe(error);
    }

    std::vector<KeyringItem> items() {
        GError* error = nullptr;
        const auto attributes = attributesFor(testService_);
        // SECRET_SEARCH_ALL returns every match, not only the first. SECRET_SEARCH_LOAD_SECRETS
        // loads the secrets so that secret_item_get_secret below can return them.
        GList* found = secret_service_search_sync(
            service_.get(), nullptr, attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
        // A failed search is recorded, and the loop then runs over whatever list came back.
        if (error) ADD_FAILURE() << "search failed: " << describe(error);
        std::vector<KeyringItem> items;
        for (GList* link = found; link; link = link->next) {
            KeyringItem entry;
            // Adopting takes over the list's reference to the item, so only the list cells are
            // freed afterwards, with g_list_free.
            entry.item = MossGridObject<SecretItem>::adopt(SECRET_ITEM(link->data));
            const MossGridChars label(secret_item_get_label(entry.item.get()));
            entry.label = label ? label.get() : "";
            const HashTableHandle itemAttributes(secret_item_get_attributes(entry.item.get()));
            GHashTableIter iterator;
            gpointer key = nullptr;
            gpointer value = nullptr;
            g_hash_table_iter_init(&iterator, itemAttributes.get());
            while (g_hash_table_iter_next(&iterator, &key, &value))
                entry.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
            entry.locked = secret_item_get_locked(entry.item.get());
            // The explicit length keeps every byte of the secret instead of stopping at the first
            // zero byte.
            if (const SecretValueHandle secret{secret_item_get_secret(entry.item.get())}) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(secret.get(), &length);
                entry.secret = std::string(bytes, length);
            }
            items.push_back(std::move(entry));
        }
        g_list_free(found);
        return items;
    }

    // Stores an item as another program would, with data of its choosing.
    void storeForeignItem(const std::string& data) {
        GError* error = nullptr;
        const auto attributes = attributesFor(testService_);
        // Uses the same attributes as the store's item, so the store under test finds this data
        // where it looks for its own.
        const SecretValueHandle value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
        if (!secret_service_store_sync(service_.get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       "Written elsewhere", value.get(), nullptr, &error))
            ADD_FAILURE() << "could not store: " << describe(error);
    }

    MossGridObject<SecretCollection> defaultCollection() {
        GError* error = nullptr;
        // SECRET_COLLECTION_NONE asks for the collection alone, without loading its items.
        auto collection = MossGridObject<SecretCollection>::adopt(secret_collection_for_alias_sync(
            service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
        if (!collection) ADD_FAILURE() << "no default collection: " << describe(error);
        return collection;
    }

    bool defaultCollectionLocked() {
        const auto collection = defaultCollection();
        // If no collection was found, the failure is already recorded and it counts as unlocked
        // here.
        return collection && secret_collection_get_locked(collection.get());
    }

    void lockDefaultCollection() {
        const auto collection = defaultCollection();
        ASSERT_TRUE(collection);
        // A single GList cell on the stack is enough to pass one object to the lock call.
        GList objects{collection.get(), nullptr, nullptr};
        GError* error = nullptr;
        secret_service_lock_sync(service_.get(), &objects, nullptr, nullptr, &error);
        ASSERT_EQ(error, nullptr) << describe(error);
        ASSERT_TRUE(defaultCollectionLocked());
    }

    // Unlocks without a prompt through GNOME Keyring's own interface, with the password that
    // scripts/with-keyring.sh gave the collection.
    void unlockDefaultCollection() {
        const char* password = std::getenv(keyringPasswordVariable);
        ASSERT_NE(password, nullptr);
        const auto collection = defaultCollection();
        ASSERT_TRUE(collection);
        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get()));

        GError* error = nullptr;
        // Opens a plain session with empty input, so the master password travels unencrypted on
        // the test's own bus.
        const MossGridVariant session(g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
            g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, &error));
        ASSERT_TRUE(session) << describe(error);
        const char* sessionPath = nullptr;
        // The session path is borrowed from the reply variant, which outlives every use of it in
        // this method.
        g_variant_get(session.get(), "(v&o)", nullptr, &sessionPath);

        // Builds a secret struct of session, empty parameters, password bytes without their
        // terminating zero, and content type.
        GVariant* master = g_variant_new(
            "(o@ay@ays)", sessionPath, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, std::strlen(password), 1), "text/plain");
        // The master variant is floating, so this call's g_variant_new takes it over.
        const MossGridVariant unlocked(g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())), master),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
        ASSERT_TRUE(unlocked) << describe(error);
        ASSERT_FALSE(defaultCollectionLocked());
    }

private:
    // The service attribute every search and store matches on.
    std::string testService_;
    // Null when the constructor could not open a session.
    MossGridObject<SecretService> service_;
};

} // namespace mossgrid
