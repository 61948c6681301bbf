#pragma once

#include "credentials/MossGridSavedCredentials.h"
#include "support/MossGridError.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// The record kept in the secret item: the layout number and the accounts, the most recently
// saved first. Only the credential store reads and writes it.
struct MossGridCredentialCollection {
    static constexpr std::int64_t currentSchema = 2;

    std::int64_t schema = currentSchema;
    std::vector<MossGridSavedCredentials> accounts;
};

// The item's JSON text and back. Failures carry the JSON reader's errors
// (MossGridJSONErrorDomain), and `invalid` for a well-formed document of the wrong shape.
namespace MossGridCredentialCoding {

// Compact JSON in the collection layout.
MossGridResult<std::string> encode(const MossGridCredentialCollection& collection);

// Reads the item's data in either layout: the collection layout, recognised by an "accounts" or
// a "schema" member, or a single account. Only schema 2 is accepted. The list rules are not
// checked here.
MossGridResult<std::vector<MossGridSavedCredentials>> decodeAccounts(std::string_view data);

} // namespace MossGridCredentialCoding
} // namespace mossgrid
