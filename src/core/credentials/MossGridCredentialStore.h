#pragma once

#include "credentials/MossGridSavedCredentials.h"
#include "credentials/MossGridSecretItemStore.h"
#include "support/MossGridError.h"
#include "support/MossGridSerialQueue.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// The accounts the user chose to remember, all kept together as one JSON document in a single
// item of the desktop's secret store. The item is the only copy: every operation reads it
// whole and, when it changes something, writes it whole.
//
// Operations are synchronous and belong to `queue()`, which serialises every access to the
// item so that the read-modify-write of save and forget cannot interleave. Callers submit work
// to the queue and hop back to the main thread for their effects; an operation called from
// another thread runs on the queue and waits for it.
class MossGridCredentialStore {
public:
    static constexpr std::string_view defaultService = "fr.mossgrid.mac.credentials";
    static constexpr std::string_view queueLabel = "fr.mossgrid.credentials";
    static constexpr std::string_view itemLabel = "Identifiants MossGrid";
    static constexpr std::size_t maximumAccounts = 50;
    static constexpr std::size_t maximumUsernameLength = 256;  // UTF-16 code units
    static constexpr std::size_t maximumPasswordLength = 4096; // UTF-16 code units
    static constexpr std::size_t maximumItemBytes = 1048576;

    // The process-wide store on the desktop's Secret Service, created on first use.
    static MossGridCredentialStore& shared();

    // A store for the item of this service name on the desktop's Secret Service.
    explicit MossGridCredentialStore(std::string service = std::string(defaultService));
    // A store on another secret item store (tests).
    MossGridCredentialStore(std::string service, std::shared_ptr<MossGridSecretItemStore> items);

    MossGridCredentialStore(const MossGridCredentialStore&) = delete;
    MossGridCredentialStore& operator=(const MossGridCredentialStore&) = delete;

    MossGridSerialQueue& queue() { return queue_; }
    const std::string& service() const { return service_; }

    // The remembered accounts, most recently saved first; empty when there is no item.
    MossGridResult<std::vector<MossGridSavedCredentials>> accounts();
    // The account with this username, or without one the most recently saved; nothing when
    // there is no such account.
    MossGridResult<std::optional<MossGridSavedCredentials>> load(const std::optional<std::string>& username);
    // Remembers the account first in the list, replacing the password of an account with the
    // same username.
    MossGridStatus save(const MossGridSavedCredentials& account);
    // Removes the account with this username; a name that is not stored is no error. Removing
    // the last account deletes the item.
    MossGridStatus forget(std::string_view username);
    // Deletes the item with every account, without reading it, so that it also clears an item
    // that cannot be read.
    MossGridStatus forget();

private:
    MossGridSecretItemQuery query() const;
    MossGridResult<std::vector<MossGridSavedCredentials>> readAccounts();
    MossGridStatus write(const std::vector<MossGridSavedCredentials>& accounts);
    MossGridStatus deleteItem();
    static MossGridStatus validate(const MossGridSavedCredentials& account);

    std::string service_;
    std::shared_ptr<MossGridSecretItemStore> items_;
    // Declared last so that it is destroyed first: the work still queued runs while the item
    // store is alive.
    MossGridSerialQueue queue_;
};

} // namespace mossgrid
