/*
 * Converts the saved-accounts record between JSON text and structs using nlohmann::json. Reading
 * goes from decodeAccounts through decodeCollection and decodeAccount, which look up members with
 * member and stringMember. The first failure is returned as it is, so a partial list never comes
 * back. Missing members, wrong types and unparsable text become JSON-domain errors. A parsed
 * document that is not an object, or a collection with another schema number, becomes the
 * credential error invalid. encode produces only the collection layout.
 */
#include "credentials/MossGridCredentialCollection.h"

#include "credentials/MossGridCredentialError.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>

namespace mossgrid::MossGridCredentialCoding {
namespace {

using Json = nlohmann::json;

constexpr const char* schemaKey = "schema";
constexpr const char* accountsKey = "accounts";
constexpr const char* usernameKey = "username";
constexpr const char* passwordKey = "password";

// The pointer points into the object and is valid only while the object lives. Callers use it
// within the same decode.
MossGridResult<const Json*> member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return makeJSONError(MossGridJSONError::keyNotFound);
    return &*found;
}

MossGridResult<std::string> stringMember(const Json& object, const char* key) {
    auto value = member(object, key);
    if (!value) return value.error();
    if (!value.value()->is_string()) return makeJSONError(MossGridJSONError::typeMismatch);
    return value.value()->get<std::string>();
}

// An integer, also when written with a zero fraction ("2.0").
std::optional<std::int64_t> integerValue(const Json& value) {
    // Unsigned values above the largest int64 are refused rather than wrapped to negative numbers.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // lowest is -2^63, which a double holds exactly. The upper test uses >= -lowest because
        // 2^63 itself does not fit, while every whole double below it does. NaN fails the trunc
        // test, and infinities fail the range test. For example, 2.0 gives 2 and 2.5 gives
        // nothing.
        constexpr double lowest = -9223372036854775808.0;
        if (std::trunc(number) != number || number < lowest || number >= -lowest) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

MossGridResult<MossGridSavedCredentials> decodeAccount(const Json& value) {
    if (!value.is_object()) return makeJSONError(MossGridJSONError::typeMismatch);
    auto username = stringMember(value, usernameKey);
    if (!username) return username.error();
    auto password = stringMember(value, passwordKey);
    if (!password) return password.error();
    return MossGridSavedCredentials{std::move(username).value(), std::move(password).value()};
}

MossGridResult<MossGridCredentialCollection> decodeCollection(const Json& object) {
    auto schema = member(object, schemaKey);
    if (!schema) return schema.error();
    // Here the schema only has to be an integer. decodeAccounts compares it with currentSchema and
    // reports a mismatch as a different error.
    const auto schemaNumber = integerValue(*schema.value());
    if (!schemaNumber) return makeJSONError(MossGridJSONError::typeMismatch);

    auto accounts = member(object, accountsKey);
    if (!accounts) return accounts.error();
    if (!accounts.value()->is_array()) return makeJSONError(MossGridJSONError::typeMismatch);

    MossGridCredentialCollection collection{*schemaNumber, {}};
    collection.accounts.reserve(accounts.value()->size());
    // One malformed entry fails the whole collection.
    for (const Json& element : *accounts.value()) {
        auto account = decodeAccount(element);
        if (!account) return account.error();
        collection.accounts.push_back(std::move(account).value());
    }
    return collection;
}

} // namespace

MossGridResult<std::string> encode(const MossGridCredentialCollection& collection) {
    Json accounts = Json::array();
    for (const auto& account : collection.accounts)
        accounts.push_back(Json{{usernameKey, account.username}, {passwordKey, account.password}});
    const Json record{{schemaKey, collection.schema}, {accountsKey, std::move(accounts)}};
    try {
        return record.dump();
    } catch (const Json::exception&) {
        // Text that is not UTF-8 cannot be written as JSON.
        return makeJSONError(MossGridJSONError::encodingFailed);
    }
}

MossGridResult<std::vector<MossGridSavedCredentials>> decodeAccounts(std::string_view data) {
    // With exceptions off, a parse failure yields a discarded value instead of throwing.
    const Json document = Json::parse(data, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return makeJSONError(MossGridJSONError::dataCorrupted);
    if (!document.is_object()) return makeCredentialError(MossGridCredentialError::invalid);

    // Either member is enough to select the collection layout. A document with only one of them
    // therefore fails with keyNotFound rather than being read as a single account.
    if (document.contains(accountsKey) || document.contains(schemaKey)) {
        auto collection = decodeCollection(document);
        if (!collection) return collection.error();
        if (collection.value().schema != MossGridCredentialCollection::currentSchema)
            return makeCredentialError(MossGridCredentialError::invalid);
        return std::move(collection.value().accounts);
    }

    // Otherwise the whole object is one account, and members other than username and password are
    // ignored.
    auto account = decodeAccount(document);
    if (!account) return account.error();
    return std::vector<MossGridSavedCredentials>{std::move(account).value()};
}

} // namespace mossgrid::MossGridCredentialCoding
