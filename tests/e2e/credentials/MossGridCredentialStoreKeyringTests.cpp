#include "browser/MossGridNavigationPolicy.h"
#include "credentials/MossGridCredentialError.h"
#include "credentials/MossGridCredentialStore.h"
#include "credentials/MossGridSecretServiceItemStore.h"
#include "support/MossGridGLib.h"

#include "MossGridTestKeyring.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace mossgrid {

// Lets gtest print `MossGridSavedCredentials` values, found by argument-dependent lookup in this
// namespace, when an `EXPECT_EQ` on accounts fails; it writes both the username and the password.
inline void PrintTo(const MossGridSavedCredentials& account, std::ostream* out) {
    *out << "{" << account.username << ", " << account.password << "}";
}

namespace {

using Accounts = std::vector<MossGridSavedCredentials>;
using namespace std::chrono_literals;

// The same name is given to the store and the keyring helper so both address the same item; the
// item carries it as its "service" attribute.
constexpr const char* testService = "fr.mossgrid.e2e.credentials";

// Lets the checks compare an optional credential kind directly against
// `MossGridCredentialError::unavailable`.
std::optional<MossGridCredentialError> kindOf(const MossGridError& error) { return credentialErrorKind(error); }

class KeyringCredentialStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Never run against someone's own keyring: these tests lock the default collection.
        ASSERT_NE(std::getenv(keyringPasswordVariable), nullptr) << "run under scripts/with-keyring.sh";
        // The collection must start unlocked, and `forget()` clears whatever an earlier run left,
        // so every test begins with no item for `testService`.
        ASSERT_FALSE(keyring.defaultCollectionLocked());
        ASSERT_TRUE(store.forget().ok());
        ASSERT_TRUE(keyring.items().empty());
    }
    void TearDown() override {
        // When the variable is missing, `SetUp` has already failed and the keyring is left
        // untouched.
        if (std::getenv(keyringPasswordVariable) == nullptr) return;
        // `forget()` on a locked collection fails as unavailable, so unlocking first keeps a
        // locked test from leaving its item to the next one.
        if (keyring.defaultCollectionLocked()) keyring.unlockDefaultCollection();
        EXPECT_TRUE(store.forget().ok());
    }

    // A failed read is recorded without stopping the test, and an empty list is returned so the
    // comparison that follows still runs.
    Accounts accounts() {
        auto read = store.accounts();
        EXPECT_TRUE(read.ok()) << read.error().domain << " " << read.error().code;
        return read.ok() ? read.value() : Accounts{};
    }

    MossGridTestKeyring keyring{testService};
    MossGridCredentialStore store{testService};
};

TEST_F(KeyringCredentialStore, SavesLoadsAndForgetsThroughTheRealKeyring) {
    ASSERT_TRUE(store.save({"anne@example.fr", "première"}).ok());
    ASSERT_TRUE(store.save({"bruno@example.fr", "seconde 🔑"}).ok());
    // Saving an existing username replaces its password and moves it to the front: anne, bruno,
    // anne gives anne ("troisième") first, then bruno.
    ASSERT_TRUE(store.save({"anne@example.fr", "troisième"}).ok());
    const Accounts expected{{"anne@example.fr", "troisième"}, {"bruno@example.fr", "seconde 🔑"}};
    EXPECT_EQ(accounts(), expected);

    // With no username, `load` returns the front account, the one saved last.
    const auto latest = store.load(std::nullopt);
    ASSERT_TRUE(latest.ok());
    EXPECT_EQ(latest.value(), std::optional(expected[0]));
    const auto named = store.load("bruno@example.fr");
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named.value(), std::optional(expected[1]));

    // Two accounts make a single item whose secret is a schema 2 JSON list in front-first order.
    auto items = keyring.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Identifiants MossGrid");
    EXPECT_EQ(items[0].attributes["service"], testService);
    EXPECT_EQ(items[0].attributes["account"], MossGridNavigationPolicy::serviceHost());
    ASSERT_TRUE(items[0].secret.has_value());
    EXPECT_EQ(*items[0].secret, R"({"accounts":[{"password":"troisième","username":"anne@example.fr"},)"
                                R"({"password":"seconde 🔑","username":"bruno@example.fr"}],"schema":2})");

    ASSERT_TRUE(store.forget("anne@example.fr").ok());
    EXPECT_EQ(accounts(), Accounts{expected[1]});
    ASSERT_TRUE(store.forget("bruno@example.fr").ok());
    // Removing the last account deletes the item rather than leaving an empty list.
    EXPECT_TRUE(keyring.items().empty()) << "the last account must take the item with it";
    EXPECT_EQ(accounts(), Accounts{});
}

TEST_F(KeyringCredentialStore, ForgetAllRemovesEveryAccount) {
    ASSERT_TRUE(store.save({"anne@example.fr", "one"}).ok());
    ASSERT_TRUE(store.save({"bruno@example.fr", "two"}).ok());
    ASSERT_TRUE(store.forget().ok());
    EXPECT_TRUE(keyring.items().empty());
    EXPECT_EQ(accounts(), Accounts{});
    EXPECT_TRUE(store.forget().ok()) << "forgetting an absent item is no error";
}

TEST_F(KeyringCredentialStore, UpdatesLeaveTheLabelTheUserGave) {
    ASSERT_TRUE(store.save({"anne@example.fr", "one"}).ok());
    auto items = keyring.items();
    ASSERT_EQ(items.size(), 1u);
    GError* error = nullptr;
    // The label is changed behind the store's back through libsecret, as a user might do in a
    // keyring manager.
    ASSERT_TRUE(secret_item_set_label_sync(items[0].item.get(), "Mes identifiants", nullptr, &error))
        << describe(error);

    ASSERT_TRUE(store.save({"bruno@example.fr", "two"}).ok());
    items = keyring.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Mes identifiants");
    // Bruno, saved last, is now first.
    EXPECT_EQ(accounts(), (Accounts{{"bruno@example.fr", "two"}, {"anne@example.fr", "one"}}));
}

TEST_F(KeyringCredentialStore, ReadsAnItemWrittenByAnotherProgramAndClearsOneItCannotRead) {
    // The foreign secret is a single account object with no "schema", and it still reads as one
    // account.
    keyring.storeForeignItem(R"({"username":"anne@example.fr","password":"ancien"})");
    EXPECT_EQ(accounts(), (Accounts{{"anne@example.fr", "ancien"}}));
    ASSERT_TRUE(store.save({"bruno@example.fr", "nouveau"}).ok());
    auto items = keyring.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Written elsewhere");
    // The next save rewrites the secret as a schema 2 list with the new account first, while the
    // label the other program gave is kept.
    EXPECT_EQ(nlohmann::json::parse(items[0].secret.value_or("null")),
              nlohmann::json::parse(R"({"schema":2,"accounts":[{"username":"bruno@example.fr","password":"nouveau"},
                                        {"username":"anne@example.fr","password":"ancien"}]})"));

    ASSERT_TRUE(store.forget().ok());
    keyring.storeForeignItem("pas du JSON");
    const auto unreadable = store.accounts();
    // A secret that is not JSON makes reads fail with the JSON error domain instead of reading as
    // empty.
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().domain, MossGridJSONErrorDomain);
    // Removing one account cannot work on an unreadable item, so it fails and the item stays;
    // `forget()` with no username still removes the item.
    EXPECT_FALSE(store.forget("anne@example.fr").ok());
    EXPECT_EQ(keyring.items().size(), 1u);
    EXPECT_TRUE(store.forget().ok());
    EXPECT_TRUE(keyring.items().empty());
}

TEST_F(KeyringCredentialStore, ALockedCollectionIsUnavailableAndNeverReadsAsEmpty) {
    ASSERT_TRUE(store.save({"anne@example.fr", "one"}).ok());
    keyring.lockDefaultCollection();

    // Nobody can answer the unlock prompt here (no display, or a virtual one nobody looks at):
    // a short limit keeps the wait bounded either way.
    MossGridCredentialStore lockedOut(
        testService, std::make_shared<MossGridSecretServiceItemStore>(MossGridSecretServiceLimits{5000ms, 3000ms}));
    // Every operation, including `forget()` with no username, must fail as unavailable; none may
    // read the locked item as an empty list.
    const auto unavailable = MossGridCredentialError::unavailable;
    const auto read = lockedOut.accounts();
    ASSERT_FALSE(read.ok()) << "a locked collection read as " << read.value().size() << " accounts";
    EXPECT_EQ(kindOf(read.error()), unavailable);
    const auto loaded = lockedOut.load(std::nullopt);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(kindOf(loaded.error()), unavailable);
    const auto saved = lockedOut.save({"bruno@example.fr", "two"});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(kindOf(saved.error()), unavailable);
    const auto forgotten = lockedOut.forget("anne@example.fr");
    ASSERT_FALSE(forgotten.ok());
    EXPECT_EQ(kindOf(forgotten.error()), unavailable);
    const auto cleared = lockedOut.forget();
    ASSERT_FALSE(cleared.ok()) << "forget() reported success on a locked collection";
    EXPECT_EQ(kindOf(cleared.error()), unavailable);

    EXPECT_TRUE(keyring.defaultCollectionLocked());
    const auto items = keyring.items();
    ASSERT_EQ(items.size(), 1u) << "the item must still be there";
    EXPECT_TRUE(items[0].locked);

    keyring.unlockDefaultCollection();
    // The same store object succeeds once the collection is unlocked, so its earlier failures
    // leave nothing behind that blocks later reads.
    const auto after = lockedOut.accounts();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value(), (Accounts{{"anne@example.fr", "one"}}));
}

// Without a usable Secret Service. Each case runs in a child process of its own, since a
// process keeps its first session bus connection, and the child stops itself if it ever hangs.
int unavailableEverywhere(MossGridCredentialStore& store) {
    // An operation counts as a failure unless it returned an error whose credential kind is
    // unavailable; success counts as a failure too.
    int failures = 0;
    const auto expect = [&failures](const char* operation, bool ok, const std::optional<MossGridError>& error) {
        if (!ok && error && credentialErrorKind(*error) == MossGridCredentialError::unavailable) return;
        std::cerr << operation << " did not fail as unavailable\n";
        ++failures;
    };
    const auto read = store.accounts();
    expect("accounts", read.ok(), read.ok() ? std::nullopt : std::optional(read.error()));
    const auto loaded = store.load("anne@example.fr");
    expect("load", loaded.ok(), loaded.ok() ? std::nullopt : std::optional(loaded.error()));
    const auto saved = store.save({"anne@example.fr", "one"});
    expect("save", saved.ok(), saved.ok() ? std::nullopt : std::optional(saved.error()));
    const auto forgotten = store.forget("anne@example.fr");
    expect("forget(username)", forgotten.ok(), forgotten.ok() ? std::nullopt : std::optional(forgotten.error()));
    const auto cleared = store.forget();
    expect("forget()", cleared.ok(), cleared.ok() ? std::nullopt : std::optional(cleared.error()));
    // The result becomes the child's exit code, which `EXPECT_EXIT` compares with 0.
    return failures == 0 ? 0 : 1;
}

// The limit gives each child enough time for its checks while still ending one that hangs.
constexpr unsigned childLimitSeconds = 60;

[[noreturn]] void exitChild(const std::function<int()>& body) {
    // A child still running when the alarm fires is killed by `SIGALRM`, so `ExitedWithCode(0)`
    // fails instead of the test hanging.
    alarm(childLimitSeconds);
    // `std::_Exit` ends the child with the body's code and skips `atexit` handlers and static
    // destructors.
    std::_Exit(body());
}

class NoSecretService : public ::testing::Test {
protected:
    // The "threadsafe" style runs each death test in a freshly started process, so the child makes
    // its own first session bus connection.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(NoSecretService, ABusAddressLeadingNowhereIsUnavailable) {
    EXPECT_EXIT(exitChild([] {
                    // The address points at a socket path that does not exist, so connecting to
                    // the bus fails.
                    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mossgrid/bus", TRUE);
                    MossGridCredentialStore store(testService);
                    return unavailableEverywhere(store);
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(NoSecretService, ASessionWithoutAKeyringIsUnavailable) {
    EXPECT_EXIT(exitChild([] {
                    // A bus of its own that can start no service at all.
                    auto bus = MossGridObject<GTestDBus>::adopt(g_test_dbus_new(G_TEST_DBUS_NONE));
                    // `g_test_dbus_up` points the process's session bus address at this private
                    // bus, where no keyring daemon can be activated.
                    g_test_dbus_up(bus.get());
                    int outcome = 0;
                    {
                        // The store is scoped so it is destroyed before the bus is taken down.
                        MossGridCredentialStore store(testService);
                        outcome = unavailableEverywhere(store);
                    }
                    g_test_dbus_down(bus.get());
                    return outcome;
                }),
                ::testing::ExitedWithCode(0), "");
}

GDBusMessage* dropMethodCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) noexcept {
    // Incoming method calls are released and dropped, so requests sent to the owned name go
    // unanswered; replies and outgoing messages pass, which lets `RequestName` complete.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

TEST_F(NoSecretService, AServiceThatNeverAnswersIsUnavailableWithinTheLimits) {
    EXPECT_EXIT(exitChild([] {
                    auto bus = MossGridObject<GTestDBus>::adopt(g_test_dbus_new(G_TEST_DBUS_NONE));
                    g_test_dbus_up(bus.get());
                    int outcome = 0;
                    {
                        // Owns the Secret Service's name and swallows every request made to it.
                        GError* error = nullptr;
                        auto silent = MossGridObject<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
                            g_test_dbus_get_bus_address(bus.get()),
                            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                            nullptr, nullptr, &error));
                        // Exit code 2 marks a setup failure, distinct from the 1 that
                        // `unavailableEverywhere` returns when a check fails.
                        if (!silent) {
                            std::cerr << "no connection: " << describe(error) << "\n";
                            return 2;
                        }
                        g_dbus_connection_add_filter(silent.get(), dropMethodCalls, nullptr, nullptr);
                        // The name request is a normal call whose reply the filter lets through;
                        // after it, the store's calls to `org.freedesktop.secrets` reach this
                        // connection and are dropped.
                        const MossGridVariant owned(g_dbus_connection_call_sync(
                            silent.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"),
                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
                        if (!owned) {
                            std::cerr << "could not own the name: " << describe(error) << "\n";
                            return 2;
                        }
                        // The 500 ms limits make each unanswered call give up well within the
                        // child's 60 s alarm.
                        MossGridCredentialStore store(testService, std::make_shared<MossGridSecretServiceItemStore>(
                                                                       MossGridSecretServiceLimits{500ms, 500ms}));
                        outcome = unavailableEverywhere(store);
                        // The silent owner is closed before the bus goes down.
                        g_dbus_connection_close_sync(silent.get(), nullptr, nullptr);
                    }
                    g_test_dbus_down(bus.get());
                    return outcome;
                }),
                ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace mossgrid
