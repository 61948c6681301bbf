/*
 * Shared helpers for the credential store tests. failureOf turns a store error or a JSON reader
 * error into one Failure value, so table rows can name the outcome they expect. collectionJson and
 * numberedAccounts build stored data. CredentialStoreTest gives each test a
 * MossGridCredentialStore on a fresh in-memory secret item store, with helpers to plant raw item
 * data, read it back and count write calls.
 */
#pragma once

#include "browser/MossGridNavigationPolicy.h"
#include "credentials/MossGridCredentialError.h"
#include "credentials/MossGridCredentialStore.h"
#include "credentials/MossGridMemorySecretItemStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mossgrid {

// gtest calls this to print accounts in failure messages, and it prints the password as well as
// the username.
inline void PrintTo(const MossGridSavedCredentials& account, std::ostream* out) {
    *out << "{" << account.username << ", " << account.password << "}";
}

namespace testing_support {

using Accounts = std::vector<MossGridSavedCredentials>;
using Json = nlohmann::json;

inline constexpr const char* testService = "fr.mossgrid.test.credentials";

// A failure as the tests name it: a kind of the store, or a JSON reader error.
enum class Failure { none, unavailable, invalid, jsonDataCorrupted, jsonKeyNotFound, jsonTypeMismatch };

// A store error kind maps to only two outcomes: unavailable, or invalid for every other kind. JSON
// errors map by their code. encodingFailed, or an error from any other domain, adds a test failure
// and returns none.
inline Failure failureOf(const MossGridError& error) {
    if (const auto kind = credentialErrorKind(error))
        return *kind == MossGridCredentialError::unavailable ? Failure::unavailable : Failure::invalid;
    if (error.domain == MossGridJSONErrorDomain) {
        switch (static_cast<MossGridJSONError>(error.code)) {
        case MossGridJSONError::dataCorrupted:
            return Failure::jsonDataCorrupted;
        case MossGridJSONError::keyNotFound:
            return Failure::jsonKeyNotFound;
        case MossGridJSONError::typeMismatch:
            return Failure::jsonTypeMismatch;
        case MossGridJSONError::encodingFailed:
            break;
        }
    }
    ADD_FAILURE() << "unexpected error " << error.domain << " " << error.code;
    return Failure::none;
}

template <typename Result> Failure failureOf(const Result& result) {
    return result.ok() ? Failure::none : failureOf(result.error());
}

inline std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Produces {"schema": ..., "accounts": [...]}. The schema defaults to 2 but can be any JSON value,
// so rows can plant a wrong schema or one of the wrong type.
inline Json collectionJson(const Accounts& accounts, Json schema = 2) {
    Json list = Json::array();
    for (const auto& account : accounts)
        list.push_back({{"username", account.username}, {"password", account.password}});
    return {{"schema", std::move(schema)}, {"accounts", std::move(list)}};
}

inline Accounts numberedAccounts(std::size_t count) {
    Accounts accounts;
    for (std::size_t i = 0; i < count; ++i)
        accounts.push_back({"user" + std::to_string(i) + "@example.fr", "secret-" + std::to_string(i)});
    return accounts;
}

// A store on an in-memory secret item, for one test.
class CredentialStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<MossGridMemorySecretItemStore> items = std::make_shared<MossGridMemorySecretItemStore>();
    MossGridCredentialStore store{testService, items};
    // Selects the one item the store works on, identified by the test service name and the
    // navigation policy's service host.
    const MossGridSecretItemQuery query{testService, MossGridNavigationPolicy::serviceHost()};

    void putData(std::string data, std::string label = "Identifiants MossGrid") {
        items->putItem(query, {std::move(data), std::move(label)});
    }
    void putAccounts(const Accounts& accounts) { putData(collectionJson(accounts).dump()); }
    std::optional<std::string> storedData() const {
        const auto item = items->item(query);
        return item ? std::optional(item->data) : std::nullopt;
    }
    // If reading fails, records a non-fatal failure and returns an empty list, so the caller can
    // go on.
    Accounts storedAccounts() {
        auto accounts = store.accounts();
        EXPECT_TRUE(accounts.ok());
        return accounts.ok() ? accounts.value() : Accounts{};
    }
    // Only update, add and remove calls are counted, so a read-only path must leave this at zero.
    std::size_t writeCalls() const {
        using Call = MossGridMemorySecretItemStore::Call;
        return items->callCount(Call::update) + items->callCount(Call::add) + items->callCount(Call::remove);
    }
};

} // namespace testing_support
} // namespace mossgrid
