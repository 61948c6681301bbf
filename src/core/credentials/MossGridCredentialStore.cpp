/*
 * Keeps the saved logins as one JSON record in a single secret item, found by service name and
 * service host. Every public operation runs on one serial queue, so this store's reads and
 * rewrites of the item run one after another. Reads go through readAccounts, which refuses missing
 * data, oversized data, undecodable data and lists that break the rules. Writes go through write,
 * which updates the item or creates it when absent. The newest account is kept first, and save
 * moves a re-saved username to the front.
 */
#include "credentials/MossGridCredentialStore.h"

#include "browser/MossGridNavigationPolicy.h"
#include "credentials/MossGridCredentialCollection.h"
#include "credentials/MossGridCredentialError.h"
#include "credentials/MossGridCredentialText.h"
#include "credentials/MossGridSecretServiceItemStore.h"

#include <algorithm>
#include <type_traits>

namespace mossgrid {
namespace {

using Accounts = std::vector<MossGridSavedCredentials>;

// Runs the work on the queue, at once when already there.
template <typename Work> std::invoke_result_t<Work> onQueue(MossGridSerialQueue& queue, Work&& work) {
    // Work started from the queue itself runs directly instead of being submitted through sync.
    if (queue.isCurrent()) return work();
    // Held in an optional so the result type needs no default constructor.
    std::optional<std::invoke_result_t<Work>> result;
    queue.sync([&] { result.emplace(work()); });
    return std::move(*result);
}

MossGridError invalid() { return makeCredentialError(MossGridCredentialError::invalid); }
MossGridError unavailable() { return makeCredentialError(MossGridCredentialError::unavailable); }

// The same test covers stored lists through obeysListRules and new accounts through validate.
bool isValidUsername(std::string_view username) {
    using namespace MossGridCredentialText;
    return !username.empty() && utf16Length(username) <= MossGridCredentialStore::maximumUsernameLength &&
           isTrimmed(username);
}

bool isValidPassword(std::string_view password) {
    using namespace MossGridCredentialText;
    return !password.empty() && utf16Length(password) <= MossGridCredentialStore::maximumPasswordLength;
}

// Compares canonical forms, so names that canonicallyEqual would match count as duplicates. A name
// with no canonical form also reports true, which fails the list. Sorting places equal forms side
// by side for adjacent_find.
bool hasDuplicateUsernames(const Accounts& accounts) {
    std::vector<std::u16string> names;
    names.reserve(accounts.size());
    for (const auto& account : accounts) {
        auto name = MossGridCredentialText::canonicalForm(account.username);
        if (!name) return true;
        names.push_back(std::move(*name));
    }
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// The rules every stored list obeys, checked in this order.
bool obeysListRules(const Accounts& accounts) {
    // The count is checked first, so an overlong list is refused before any canonical forms are
    // computed.
    if (accounts.size() > MossGridCredentialStore::maximumAccounts) return false;
    if (hasDuplicateUsernames(accounts)) return false;
    return std::all_of(accounts.begin(), accounts.end(), [](const MossGridSavedCredentials& account) {
        return isValidUsername(account.username) && isValidPassword(account.password);
    });
}

// Removes every entry that matches canonically, not just the first, and returns how many were
// removed.
std::size_t removeAccounts(Accounts& accounts, std::string_view username) {
    return std::erase_if(accounts, [username](const MossGridSavedCredentials& account) {
        return MossGridCredentialText::canonicallyEqual(account.username, username);
    });
}

} // namespace

MossGridCredentialStore& MossGridCredentialStore::shared() {
    // Never destroyed: work may still be running on its queue while the process exits.
    static MossGridCredentialStore* const store = new MossGridCredentialStore();
    return *store;
}

MossGridCredentialStore::MossGridCredentialStore(std::string service)
    : MossGridCredentialStore(std::move(service), std::make_shared<MossGridSecretServiceItemStore>()) {}

MossGridCredentialStore::MossGridCredentialStore(std::string service, std::shared_ptr<MossGridSecretItemStore> items)
    : service_(std::move(service)), items_(std::move(items)), queue_(std::string(queueLabel)) {}

MossGridSecretItemQuery MossGridCredentialStore::query() const {
    return {service_, MossGridNavigationPolicy::serviceHost()};
}

MossGridResult<Accounts> MossGridCredentialStore::accounts() {
    return onQueue(queue_, [this] { return readAccounts(); });
}

MossGridResult<std::optional<MossGridSavedCredentials>>
MossGridCredentialStore::load(const std::optional<std::string>& username) {
    return onQueue(queue_, [&]() -> MossGridResult<std::optional<MossGridSavedCredentials>> {
        auto accounts = readAccounts();
        if (!accounts) return accounts.error();
        const Accounts& list = accounts.value();
        // With no username asked, the first entry, which is the most recently saved, comes back.
        // An empty list gives nothing rather than an error.
        if (!username) {
            if (list.empty()) return std::optional<MossGridSavedCredentials>{};
            return std::optional{list.front()};
        }
        const auto found = std::find_if(list.begin(), list.end(), [&](const MossGridSavedCredentials& account) {
            return MossGridCredentialText::canonicallyEqual(account.username, *username);
        });
        if (found == list.end()) return std::optional<MossGridSavedCredentials>{};
        return std::optional{*found};
    });
}

MossGridStatus MossGridCredentialStore::save(const MossGridSavedCredentials& account) {
    return onQueue(queue_, [&]() -> MossGridStatus {
        // Validation comes before the read, so a bad account fails as invalid without touching the
        // secret store.
        if (auto valid = validate(account); !valid) return valid;
        auto accounts = readAccounts();
        if (!accounts) return accounts.error();
        Accounts list = std::move(accounts).value();
        // The old entry is removed before counting. With a limit of N, re-saving one of N accounts
        // leaves N-1, so it is accepted and moved to the front. A new name on a full list leaves N
        // and is refused as invalid rather than dropping the oldest.
        removeAccounts(list, account.username);
        if (list.size() >= maximumAccounts) return invalid();
        list.insert(list.begin(), account);
        return write(list);
    });
}

MossGridStatus MossGridCredentialStore::forget(std::string_view username) {
    return onQueue(queue_, [&]() -> MossGridStatus {
        auto accounts = readAccounts();
        if (!accounts) return accounts.error();
        Accounts list = std::move(accounts).value();
        // No entry matched, so the call succeeds without writing.
        if (removeAccounts(list, username) == 0) return {};
        // An empty collection is never written: the item goes with its last account.
        if (list.empty()) return deleteItem();
        return write(list);
    });
}

MossGridStatus MossGridCredentialStore::forget() {
    return onQueue(queue_, [this] { return deleteItem(); });
}

MossGridResult<Accounts> MossGridCredentialStore::readAccounts() {
    auto copied = items_->copy(query());
    switch (copied.status) {
    case MossGridSecretItemStatus::notFound:
        // A missing item is an empty list, not an error.
        return Accounts{};
    case MossGridSecretItemStatus::failure:
        return unavailable();
    case MossGridSecretItemStatus::success:
        break;
    }
    // A success that carries no data counts as unavailable.
    if (!copied.data) return unavailable();
    // Measured before parsing, so that an oversized item costs nothing to refuse.
    if (copied.data->size() > maximumItemBytes) return unavailable();

    // Decoding errors pass through unchanged, in the JSON domain or as invalid.
    auto accounts = MossGridCredentialCoding::decodeAccounts(*copied.data);
    if (!accounts) return accounts.error();
    if (!obeysListRules(accounts.value())) return invalid();
    return accounts;
}

MossGridStatus MossGridCredentialStore::write(const Accounts& accounts) {
    // The item may have been read in the single-account layout; it is always written back in the
    // collection layout with the current schema.
    auto data = MossGridCredentialCoding::encode({MossGridCredentialCollection::currentSchema, accounts});
    if (!data) return data.error();
    // Update is tried first. Only a missing item leads to add, and a failed add is reported as
    // unavailable.
    switch (items_->update(query(), data.value())) {
    case MossGridSecretItemStatus::success:
        return {};
    case MossGridSecretItemStatus::notFound:
        // The label is given only here, at creation; updates leave whatever the user made of it.
        if (items_->add(query(), data.value(), itemLabel) == MossGridSecretItemStatus::success) return {};
        return unavailable();
    case MossGridSecretItemStatus::failure:
        break;
    }
    return unavailable();
}

MossGridStatus MossGridCredentialStore::deleteItem() {
    // A missing item counts as already deleted, so forgetting twice succeeds.
    switch (items_->remove(query())) {
    case MossGridSecretItemStatus::success:
    case MossGridSecretItemStatus::notFound:
        return {};
    case MossGridSecretItemStatus::failure:
        break;
    }
    return unavailable();
}

// Checks one new account on its own. The count limit and duplicate names are handled in save, and
// stored lists are checked on read.
MossGridStatus MossGridCredentialStore::validate(const MossGridSavedCredentials& account) {
    // Text that is not UTF-8 has no length in characters and could not be written as JSON.
    if (!MossGridCredentialText::isValidUTF8(account.username) ||
        !MossGridCredentialText::isValidUTF8(account.password))
        return invalid();
    if (!isValidUsername(account.username) || !isValidPassword(account.password)) return invalid();
    return {};
}

} // namespace mossgrid
