/*
 * Exercises the credential store against an in-memory secret item fake, checking how saves, loads
 * and forgets read and rewrite a single labelled item whose data is a JSON collection of accounts
 * plus a schema number. The CredentialStoreTest fixture supplies the store, the fake item store
 * and helpers that seed the item and read back its accounts, raw data and write counts. Fault
 * tests force one secret-store call to answer with a chosen status and compare what each operation
 * returns against a row of an expected-failure table. The last two tests check that calls to the
 * secret store run on the store's queue, and that the shared store is one instance across threads.
 */
#include "MossGridCredentialStoreFixture.h"

#include <atomic>
#include <thread>

namespace mossgrid {
namespace {

using namespace testing_support;
using Call = MossGridMemorySecretItemStore::Call;
using Status = MossGridSecretItemStatus;

using CredentialStore = CredentialStoreTest;

// With no item, both kinds of load succeed with no account and both kinds of forget succeed; a
// named forget has nothing to rewrite, so the write count stays at zero.
TEST_F(CredentialStore, WithoutAnItemEveryOperationSucceedsAndNothingIsWritten) {
    EXPECT_EQ(storedAccounts(), Accounts{});
    const auto latest = store.load(std::nullopt);
    ASSERT_TRUE(latest.ok());
    EXPECT_FALSE(latest.value().has_value());
    const auto named = store.load("anne@example.fr");
    ASSERT_TRUE(named.ok());
    EXPECT_FALSE(named.value().has_value());
    EXPECT_TRUE(store.forget("anne@example.fr").ok());
    EXPECT_EQ(writeCalls(), 0u);
    EXPECT_TRUE(store.forget().ok());
    EXPECT_FALSE(storedData().has_value());
}

// One update and one add show the path a first save takes: it tries to update, finds no item, then
// adds one under the default label.
TEST_F(CredentialStore, FirstSaveCreatesTheLabelledItemInTheCollectionLayout) {
    ASSERT_TRUE(store.save({"anne@example.fr", "pâté \"1\""}).ok());
    const auto item = items->item(query);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->label, "Identifiants MossGrid");
    // The exact text pins key order and JSON escaping of the quoted, accented password, so any
    // change in serialisation fails here.
    EXPECT_EQ(item->data, R"({"accounts":[{"password":"pâté \"1\"","username":"anne@example.fr"}],"schema":2})");
    EXPECT_EQ(items->callCount(Call::update), 1u);
    EXPECT_EQ(items->callCount(Call::add), 1u);
}

// The seeded item carries a custom label; the save goes through update only, so the label survives
// and no add happens.
TEST_F(CredentialStore, LaterSavesUpdateTheDataAndLeaveTheLabelAlone) {
    putData(collectionJson({{"anne@example.fr", "one"}}).dump(), "Renamed by the user");
    ASSERT_TRUE(store.save({"bruno@example.fr", "two"}).ok());
    const auto item = items->item(query);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->label, "Renamed by the user");
    // Compared as parsed JSON so formatting is irrelevant; the newly saved account is placed
    // before the existing one.
    EXPECT_EQ(Json::parse(item->data), collectionJson({{"bruno@example.fr", "two"}, {"anne@example.fr", "one"}}));
    EXPECT_EQ(items->callCount(Call::add), 0u);
}

// Accounts are kept most recent first: saving first, second, then the first again gives the first
// with its third password, then the second.
TEST_F(CredentialStore, SavingAgainReplacesThePasswordAndMovesTheAccountFirst) {
    ASSERT_TRUE(store.save({"anne@example.fr", "first"}).ok());
    ASSERT_TRUE(store.save({"bruno@example.fr", "second"}).ok());
    ASSERT_TRUE(store.save({"anne@example.fr", "third"}).ok());
    const Accounts expected{{"anne@example.fr", "third"}, {"bruno@example.fr", "second"}};
    EXPECT_EQ(storedAccounts(), expected);

    // A load without a username returns the front entry, which is the most recently saved account.
    const auto latest = store.load(std::nullopt);
    ASSERT_TRUE(latest.ok());
    EXPECT_EQ(latest.value(), std::optional(expected[0]));
    const auto named = store.load("bruno@example.fr");
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named.value(), std::optional(expected[1]));
}

// Usernames are compared after canonical equivalence, so the precomposed and the combining-accent
// spellings are one account, while a lowercase first letter makes a separate account.
TEST_F(CredentialStore, UsernamesMatchUnderCanonicalEquivalenceButNotAcrossLetterCase) {
    const std::string precomposed = "Zo\u00e9";
    const std::string combining = "Zoe\u0301";
    ASSERT_TRUE(store.save({precomposed, "one"}).ok());
    ASSERT_TRUE(store.save({"zo\u00e9", "lower"}).ok());

    // The lookup uses the combining spelling, yet the stored precomposed spelling and its password
    // come back unchanged.
    const auto found = store.load(combining);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), std::optional(MossGridSavedCredentials{precomposed, "one"}));

    // The new spelling replaces the old one.
    ASSERT_TRUE(store.save({combining, "two"}).ok());
    // The combining spelling is now first with the new password, and the lowercase account stays
    // second and untouched.
    EXPECT_EQ(storedAccounts(), (Accounts{{combining, "two"}, {"zo\u00e9", "lower"}}));

    // Forgetting by the other spelling still finds and removes the entry, so forget matches the
    // same way load and save do.
    ASSERT_TRUE(store.forget(precomposed).ok());
    EXPECT_EQ(storedAccounts(), (Accounts{{"zo\u00e9", "lower"}}));
}

// Fifty stored accounts is the cap: a new username is refused as invalid without any write, but
// resaving a stored username is allowed because the count stays at fifty.
TEST_F(CredentialStore, FiftyAccountsRefuseANewUsernameButAcceptAStoredOne) {
    const Accounts fifty = numberedAccounts(50);
    putAccounts(fifty);
    const auto before = storedData();

    const auto refused = store.save({"newcomer@example.fr", "secret"});
    EXPECT_EQ(failureOf(refused), Failure::invalid);
    EXPECT_EQ(storedData(), before);
    EXPECT_EQ(writeCalls(), 0u);

    ASSERT_TRUE(store.save({fifty.back().username, "renewed"}).ok());
    const Accounts after = storedAccounts();
    ASSERT_EQ(after.size(), 50u);
    EXPECT_EQ(after.front(), (MossGridSavedCredentials{fifty.back().username, "renewed"}));
    // Resaving the last of entries 0 to 49 yields 49, 0, 1, ..., 48: the entry moves to the front
    // and the rest shift down by one in their old order.
    EXPECT_EQ(after[1], fifty[0]);
}

// With 49 stored, one more brings the count to exactly 50, so the boundary itself is accepted.
TEST_F(CredentialStore, FortyNineAccountsStillTakeANewOne) {
    putAccounts(numberedAccounts(49));
    ASSERT_TRUE(store.save({"newcomer@example.fr", "secret"}).ok());
    const Accounts after = storedAccounts();
    ASSERT_EQ(after.size(), 50u);
    EXPECT_EQ(after.front().username, "newcomer@example.fr");
}

// An unknown username needs no write; removing one of two rewrites the rest; removing the last
// deletes the item through remove, never writing an empty collection.
TEST_F(CredentialStore, ForgettingRewritesTheRestAndTheLastAccountDeletesTheItem) {
    putAccounts({{"anne@example.fr", "one"}, {"bruno@example.fr", "two"}});

    ASSERT_TRUE(store.forget("nobody@example.fr").ok());
    EXPECT_EQ(writeCalls(), 0u);

    ASSERT_TRUE(store.forget("anne@example.fr").ok());
    EXPECT_EQ(Json::parse(*storedData()), collectionJson({{"bruno@example.fr", "two"}}));

    const auto updatesBefore = items->callCount(Call::update);
    ASSERT_TRUE(store.forget("bruno@example.fr").ok());
    EXPECT_FALSE(storedData().has_value());
    EXPECT_EQ(items->callCount(Call::update), updatesBefore) << "an empty collection was written";
    EXPECT_EQ(items->callCount(Call::remove), 1u);
}

// An item holding one bare username/password object is read as a one-account collection and is
// rewritten in the collection layout by the next save.
TEST_F(CredentialStore, ASingleAccountItemIsRewrittenInTheCollectionLayoutOnSave) {
    putData(R"({"password":"old","username":"anne@example.fr"})");
    EXPECT_EQ(storedAccounts(), (Accounts{{"anne@example.fr", "old"}}));
    ASSERT_TRUE(store.save({"bruno@example.fr", "new"}).ok());
    EXPECT_EQ(Json::parse(*storedData()), collectionJson({{"bruno@example.fr", "new"}, {"anne@example.fr", "old"}}));
}

// Duplicate usernames in stored data make every operation that reads the item fail as invalid with
// no write, while forget() with no name deletes the item without reading it.
TEST_F(CredentialStore, DuplicateStoredUsernamesFailEveryReadButForgetAllStillClears) {
    putAccounts({{"anne@example.fr", "one"}, {"bruno@example.fr", "two"}, {"anne@example.fr", "three"}});
    const auto before = storedData();

    EXPECT_EQ(failureOf(store.accounts()), Failure::invalid);
    EXPECT_EQ(failureOf(store.load(std::nullopt)), Failure::invalid);
    EXPECT_EQ(failureOf(store.load("bruno@example.fr")), Failure::invalid);
    EXPECT_EQ(failureOf(store.save({"carole@example.fr", "four"})), Failure::invalid);
    EXPECT_EQ(failureOf(store.forget("anne@example.fr")), Failure::invalid);
    EXPECT_EQ(storedData(), before);
    EXPECT_EQ(writeCalls(), 0u);

    EXPECT_TRUE(store.forget().ok());
    EXPECT_FALSE(storedData().has_value());
    // Five copies come from the five operations above, one read each; forget() adds none.
    EXPECT_EQ(items->callCount(Call::copy), 5u) << "forget() must not read the item";
}

// What each operation gives when the secret store answers a call with a given status.
struct SecretStoreFaultRow {
    const char* name;
    Call call;
    Status status;
    // When true, copy is made to succeed without data instead of forcing call and status, which
    // are then ignored.
    bool copyWithoutData;
    // Expected failure of accounts() and of load without a username, which reads the item the same
    // way.
    Failure accounts;
    Failure save;
    // forgetOne removes one of two accounts, so it rewrites; forgetLast removes the only account,
    // so it deletes; forgetAll is forget() with no name.
    Failure forgetOne;
    Failure forgetLast;
    Failure forgetAll;
};

// Lets GoogleTest print a row by its name in failure messages.
void PrintTo(const SecretStoreFaultRow& row, std::ostream* out) { *out << row.name; }

class CredentialStoreFaults : public CredentialStoreTest, public ::testing::WithParamInterface<SecretStoreFaultRow> {};

TEST_P(CredentialStoreFaults, MapToTheirFailuresAndLeaveTheItemAsItWas) {
    const auto& row = GetParam();
    putAccounts({{"anne@example.fr", "one"}, {"bruno@example.fr", "two"}});
    const auto before = storedData();
    if (row.copyWithoutData)
        items->forceCopyWithoutData();
    else
        items->forceStatus(row.call, row.status);

    EXPECT_EQ(failureOf(store.accounts()), row.accounts);
    EXPECT_EQ(failureOf(store.load(std::nullopt)), row.accounts);
    EXPECT_EQ(failureOf(store.save({"carole@example.fr", "three"})), row.save);
    EXPECT_EQ(failureOf(store.forget("anne@example.fr")), row.forgetOne);
    // Only a failed forget must leave the data as it was; a successful one legitimately rewrote
    // it.
    if (row.forgetOne != Failure::none) {
        EXPECT_EQ(storedData(), before);
    }
    // From here on the item holds one account, whatever happened above.
    items->clearForcedAnswers();
    putAccounts({{"bruno@example.fr", "two"}});
    if (row.copyWithoutData)
        items->forceCopyWithoutData();
    else
        items->forceStatus(row.call, row.status);
    EXPECT_EQ(failureOf(store.forget("bruno@example.fr")), row.forgetLast);
    EXPECT_EQ(failureOf(store.forget()), row.forgetAll);
}

constexpr auto none = Failure::none;
constexpr auto unavailable = Failure::unavailable;

// Copy faults break every operation that reads but not forget(), which only removes; update faults
// break save and the rewrite of forgetOne; remove faults break only the two deletions; a remove
// that finds no item counts as success.
INSTANTIATE_TEST_SUITE_P(
    SecretStore, CredentialStoreFaults,
    ::testing::Values(SecretStoreFaultRow{"CopyFails", Call::copy, Status::failure, false, unavailable, unavailable,
                                          unavailable, unavailable, none},
                      SecretStoreFaultRow{"CopyGivesNoData", Call::copy, Status::success, true, unavailable,
                                          unavailable, unavailable, unavailable, none},
                      SecretStoreFaultRow{"UpdateFails", Call::update, Status::failure, false, none, unavailable,
                                          unavailable, none, none},
                      SecretStoreFaultRow{"RemoveFails", Call::remove, Status::failure, false, none, none, none,
                                          unavailable, unavailable},
                      SecretStoreFaultRow{"RemoveFindsNoItem", Call::remove, Status::notFound, false, none, none, none,
                                          none, none}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed update leaves the item missing, so save falls back to add; when add fails too the
// result is unavailable and nothing is stored.
TEST_F(CredentialStore, AFailedAddAfterAMissingItemIsUnavailable) {
    items->forceStatus(Call::add, Status::failure);
    EXPECT_EQ(failureOf(store.save({"anne@example.fr", "one"})), Failure::unavailable);
    EXPECT_FALSE(storedData().has_value());
}

// Records whether each call to the secret store ran on the credential store's queue.
class QueueCheckingItemStore final : public MossGridSecretItemStore {
public:
    // Must be set before the first call, because every call dereferences it to ask whether the
    // store's queue is current.
    MossGridCredentialStore* store = nullptr;
    // Atomic because the calls arrive on the store's queue rather than the test thread.
    std::atomic<int> calls = 0;
    std::atomic<int> callsOffQueue = 0;

    // Copy and update answer not found, so every save goes on to add and every read sees no item.
    MossGridSecretItemCopy copy(const MossGridSecretItemQuery&) override {
        note();
        return {Status::notFound, std::nullopt};
    }
    Status update(const MossGridSecretItemQuery&, std::string_view) override {
        note();
        return Status::notFound;
    }
    Status add(const MossGridSecretItemQuery&, std::string_view, std::string_view) override {
        note();
        return Status::success;
    }
    Status remove(const MossGridSecretItemQuery&) override {
        note();
        return Status::success;
    }

private:
    void note() {
        ++calls;
        if (!store->queue().isCurrent()) ++callsOffQueue;
    }
};

// Seven calls: accounts reads once, save reads, updates and adds, forget() removes, and inside the
// queue load and the named forget each read once, the forget finding nothing to write.
TEST(CredentialStoreQueue, EveryCallToTheSecretStoreRunsOnTheStoresQueue) {
    auto items = std::make_shared<QueueCheckingItemStore>();
    MossGridCredentialStore store(testService, items);
    items->store = &store;
    EXPECT_EQ(store.queue().label(), "fr.mossgrid.credentials");

    EXPECT_TRUE(store.accounts().ok());
    EXPECT_TRUE(store.save({"anne@example.fr", "one"}).ok());
    EXPECT_TRUE(store.forget().ok());
    bool ranOnQueue = false;
    // Calling the store from code already running on its queue must still complete, with every
    // call still counted as on the queue.
    store.queue().sync([&] { ranOnQueue = store.load("anne@example.fr").ok() && store.forget("anne").ok(); });
    EXPECT_TRUE(ranOnQueue);
    EXPECT_EQ(items->calls, 7);
    EXPECT_EQ(items->callsOffQueue, 0);
}

// Four threads race to get the shared store; all must see the same address as a later call from
// the test thread.
TEST(CredentialStoreShared, IsOneStoreForEveryThreadWithTheDefaultService) {
    std::atomic<MossGridCredentialStore*> seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &MossGridCredentialStore::shared(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& slot : seen)
        EXPECT_EQ(slot.load(), &MossGridCredentialStore::shared());
    EXPECT_EQ(MossGridCredentialStore::shared().service(), "fr.mossgrid.mac.credentials");
    EXPECT_EQ(MossGridCredentialStore::shared().queue().label(), "fr.mossgrid.credentials");
}

} // namespace
} // namespace mossgrid
