#pragma once

#include "credentials/MossGridSecretItemStore.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace mossgrid {

// How long the Secret Service may take before an operation gives up and fails.
struct MossGridSecretServiceLimits {
    // One request to the service.
    std::chrono::milliseconds request{10000};
    // A request that may wait for the user: the desktop's prompt to unlock the collection, or to
    // create one where the item would go.
    std::chrono::milliseconds prompt{60000};
};

// Secret items on the desktop's Secret Service (GNOME Keyring, KWallet…) through libsecret.
// The item carries the attributes "service" and "account", and its data is the secret.
//
// A locked collection is never taken for an empty one: when the default collection or a
// matching item is locked, the service is asked to unlock it with the desktop's own prompt,
// and the call fails if it stays locked. A call that gets no answer within its limit fails.
class MossGridSecretServiceItemStore final : public MossGridSecretItemStore {
public:
    explicit MossGridSecretServiceItemStore(MossGridSecretServiceLimits limits = {});
    ~MossGridSecretServiceItemStore() override;

    MossGridSecretServiceItemStore(const MossGridSecretServiceItemStore&) = delete;
    MossGridSecretServiceItemStore& operator=(const MossGridSecretServiceItemStore&) = delete;

    MossGridSecretItemCopy copy(const MossGridSecretItemQuery& query) override;
    MossGridSecretItemStatus update(const MossGridSecretItemQuery& query, std::string_view data) override;
    MossGridSecretItemStatus add(const MossGridSecretItemQuery& query, std::string_view data,
                                 std::string_view label) override;
    MossGridSecretItemStatus remove(const MossGridSecretItemQuery& query) override;

private:
    class Connection;

    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

} // namespace mossgrid
