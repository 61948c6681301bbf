/*
 * Keeps secret items in a map keyed by service and account, guarded by one mutex, so a test may
 * call from the store's queue and from its own thread. Each interface call first counts itself and
 * looks up a forced status through countAndForced, and a forced status is returned without
 * touching the map. The test helpers item and putItem read and write the map directly and are not
 * counted.
 */
#include "credentials/MossGridMemorySecretItemStore.h"

#include <numeric>

namespace mossgrid {

// Called with the mutex held. The Call value indexes both arrays, whose size of 4 matches Call's
// four members.
std::optional<MossGridSecretItemStatus> MossGridMemorySecretItemStore::countAndForced(Call call) {
    const auto index = static_cast<std::size_t>(call);
    // The call is counted even when its answer is forced.
    ++calls_[index];
    return forced_[index];
}

MossGridSecretItemCopy MossGridMemorySecretItemStore::copy(const MossGridSecretItemQuery& query) {
    std::lock_guard lock(mutex_);
    if (const auto forced = countAndForced(Call::copy)) return {*forced, std::nullopt};
    const auto found = items_.find(keyOf(query));
    if (found == items_.end()) return {MossGridSecretItemStatus::notFound, std::nullopt};
    // This applies only to an existing item; a missing one still gives notFound.
    if (copyWithoutData_) return {MossGridSecretItemStatus::success, std::nullopt};
    return {MossGridSecretItemStatus::success, found->second.data};
}

MossGridSecretItemStatus MossGridMemorySecretItemStore::update(const MossGridSecretItemQuery& query,
                                                               std::string_view data) {
    std::lock_guard lock(mutex_);
    if (const auto forced = countAndForced(Call::update)) return *forced;
    const auto found = items_.find(keyOf(query));
    if (found == items_.end()) return MossGridSecretItemStatus::notFound;
    // The label stays as it was when the item was added.
    found->second.data = std::string(data);
    return MossGridSecretItemStatus::success;
}

MossGridSecretItemStatus MossGridMemorySecretItemStore::add(const MossGridSecretItemQuery& query, std::string_view data,
                                                            std::string_view label) {
    std::lock_guard lock(mutex_);
    if (const auto forced = countAndForced(Call::add)) return *forced;
    // Like the platform stores, adding never overwrites an item that is already there.
    const auto [position, inserted] = items_.try_emplace(keyOf(query), Item{std::string(data), std::string(label)});
    (void)position;
    // An existing key gives failure, not notFound.
    return inserted ? MossGridSecretItemStatus::success : MossGridSecretItemStatus::failure;
}

MossGridSecretItemStatus MossGridMemorySecretItemStore::remove(const MossGridSecretItemQuery& query) {
    std::lock_guard lock(mutex_);
    if (const auto forced = countAndForced(Call::remove)) return *forced;
    // erase on a map returns 0 or 1.
    return items_.erase(keyOf(query)) == 1 ? MossGridSecretItemStatus::success : MossGridSecretItemStatus::notFound;
}

void MossGridMemorySecretItemStore::forceStatus(Call call, MossGridSecretItemStatus status) {
    std::lock_guard lock(mutex_);
    // The forced status holds until clearForcedAnswers, and the calls are still counted meanwhile.
    forced_[static_cast<std::size_t>(call)] = status;
}

void MossGridMemorySecretItemStore::forceCopyWithoutData() {
    std::lock_guard lock(mutex_);
    copyWithoutData_ = true;
}

void MossGridMemorySecretItemStore::clearForcedAnswers() {
    std::lock_guard lock(mutex_);
    forced_.fill(std::nullopt);
    copyWithoutData_ = false;
}

std::optional<MossGridMemorySecretItemStore::Item>
MossGridMemorySecretItemStore::item(const MossGridSecretItemQuery& query) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(keyOf(query));
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void MossGridMemorySecretItemStore::putItem(const MossGridSecretItemQuery& query, Item item) {
    std::lock_guard lock(mutex_);
    // Unlike add, this overwrites an existing item and is not counted.
    items_.insert_or_assign(keyOf(query), std::move(item));
}

std::size_t MossGridMemorySecretItemStore::callCount(Call call) const {
    std::lock_guard lock(mutex_);
    return calls_[static_cast<std::size_t>(call)];
}

std::size_t MossGridMemorySecretItemStore::totalCallCount() const {
    std::lock_guard lock(mutex_);
    // The sum of the four per-call counters; 0 means the store was never called.
    return std::accumulate(calls_.begin(), calls_.end(), std::size_t{0});
}

} // namespace mossgrid
