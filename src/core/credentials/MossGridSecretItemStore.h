#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// Which secret item: the one whose service and account attributes are these.
struct MossGridSecretItemQuery {
    std::string service;
    std::string account;
};

// The only outcomes the credential store tells apart.
enum class MossGridSecretItemStatus {
    success,
    notFound,
    // Anything else: refused, locked, no secret service, no answer in time.
    failure,
};

struct MossGridSecretItemCopy {
    MossGridSecretItemStatus status = MossGridSecretItemStatus::failure;
    // The item's data byte for byte as last stored; absent when the store gave back no data.
    std::optional<std::string> data;
};

// The platform's secret store, reduced to the four calls the credential store makes on its one
// item. Implementations never log or show the data they carry.
class MossGridSecretItemStore {
public:
    virtual ~MossGridSecretItemStore() = default;

    // The item's data.
    virtual MossGridSecretItemCopy copy(const MossGridSecretItemQuery& query) = 0;
    // Replaces the data of an existing item and nothing else; notFound when there is no item.
    virtual MossGridSecretItemStatus update(const MossGridSecretItemQuery& query, std::string_view data) = 0;
    // Creates the item with its data and label.
    virtual MossGridSecretItemStatus add(const MossGridSecretItemQuery& query, std::string_view data,
                                         std::string_view label) = 0;
    // Deletes the item; notFound when there was none.
    virtual MossGridSecretItemStatus remove(const MossGridSecretItemQuery& query) = 0;
};

} // namespace mossgrid
