#pragma once

#include "credentials/MossGridSecretItemStore.h"

#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

namespace mossgrid {

// Secret items kept in memory, for tests: each call can be made to answer with a chosen status,
// and the calls are counted so that a test can tell whether the store was touched at all.
class MossGridMemorySecretItemStore final : public MossGridSecretItemStore {
public:
    struct Item {
        std::string data;
        std::string label;
        friend bool operator==(const Item&, const Item&) = default;
    };

    enum class Call { copy, update, add, remove };

    MossGridSecretItemCopy copy(const MossGridSecretItemQuery& query) override;
    MossGridSecretItemStatus update(const MossGridSecretItemQuery& query, std::string_view data) override;
    MossGridSecretItemStatus add(const MossGridSecretItemQuery& query, std::string_view data,
                                 std::string_view label) override;
    MossGridSecretItemStatus remove(const MossGridSecretItemQuery& query) override;

    // From now on the call answers with this status and changes nothing.
    void forceStatus(Call call, MossGridSecretItemStatus status);
    // From now on a copy of an existing item succeeds without giving any data.
    void forceCopyWithoutData();
    void clearForcedAnswers();

    std::optional<Item> item(const MossGridSecretItemQuery& query) const;
    void putItem(const MossGridSecretItemQuery& query, Item item);
    std::size_t callCount(Call call) const;
    std::size_t totalCallCount() const;

private:
    using Key = std::pair<std::string, std::string>;
    static Key keyOf(const MossGridSecretItemQuery& query) { return {query.service, query.account}; }
    std::optional<MossGridSecretItemStatus> countAndForced(Call call);

    mutable std::mutex mutex_;
    std::map<Key, Item> items_;
    std::array<std::optional<MossGridSecretItemStatus>, 4> forced_;
    std::array<std::size_t, 4> calls_{};
    bool copyWithoutData_ = false;
};

} // namespace mossgrid
