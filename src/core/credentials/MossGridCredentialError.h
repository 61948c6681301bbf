#pragma once

#include "support/MossGridError.h"

#include <optional>
#include <string_view>

namespace mossgrid {

// The credential store's own failures. Two errors of this domain are the same failure when
// their kinds are equal, whatever their descriptions.
enum class MossGridCredentialError {
    // The secret store refused the operation, gave back no data, or more than the store accepts.
    unavailable = 1,
    // The stored data or the request breaks a rule of the saved accounts.
    invalid = 2,
};

inline constexpr std::string_view MossGridCredentialErrorDomain = "MossGridCredentialError";

MossGridError makeCredentialError(MossGridCredentialError kind);

// The kind of a credential store failure, or nothing for an error of another domain (such as
// the JSON reader's).
std::optional<MossGridCredentialError> credentialErrorKind(const MossGridError& error);

// Failures of the JSON reader and writer that the credential store passes on unchanged.
enum class MossGridJSONError {
    // The bytes are not JSON text.
    dataCorrupted = 1,
    // A required member is missing.
    keyNotFound = 2,
    // A member holds a value of another type.
    typeMismatch = 3,
    // A value could not be written as JSON.
    encodingFailed = 4,
};

inline constexpr std::string_view MossGridJSONErrorDomain = "MossGridJSON";

MossGridError makeJSONError(MossGridJSONError kind);

} // namespace mossgrid
