/*
 * Builds the store's error values with fixed French descriptions, and recovers a credential
 * error's kind from its domain and code.
 */
#include "credentials/MossGridCredentialError.h"

#include <string>

namespace mossgrid {

// Any kind other than unavailable, including a value outside the enum, leaves the switch and
// produces the invalid error below.
MossGridError makeCredentialError(MossGridCredentialError kind) {
    switch (kind) {
    case MossGridCredentialError::unavailable:
        return {std::string(MossGridCredentialErrorDomain),
                static_cast<long>(kind),
                "Le trousseau n’a pas permis l’accès aux identifiants enregistrés.",
                {}};
    case MossGridCredentialError::invalid:
        break;
    }
    return {std::string(MossGridCredentialErrorDomain),
            static_cast<long>(MossGridCredentialError::invalid),
            "Les identifiants ne respectent pas les règles de l’enregistrement.",
            {}};
}

// Matches on domain and code only, so descriptions never affect the result. An unknown code in
// this domain gives nothing.
std::optional<MossGridCredentialError> credentialErrorKind(const MossGridError& error) {
    if (error.domain != MossGridCredentialErrorDomain) return std::nullopt;
    switch (error.code) {
    case static_cast<long>(MossGridCredentialError::unavailable):
        return MossGridCredentialError::unavailable;
    case static_cast<long>(MossGridCredentialError::invalid):
        return MossGridCredentialError::invalid;
    default:
        return std::nullopt;
    }
}

// The reader's own messages are left out on purpose: they quote the text around the fault,
// which here is a password.
MossGridError makeJSONError(MossGridJSONError kind) {
    const char* description = "";
    switch (kind) {
    case MossGridJSONError::dataCorrupted:
        description = "Les données enregistrées ne sont pas du JSON valide.";
        break;
    case MossGridJSONError::keyNotFound:
        description = "Un membre attendu manque dans les données enregistrées.";
        break;
    case MossGridJSONError::typeMismatch:
        description = "Un membre des données enregistrées n’a pas le type attendu.";
        break;
    case MossGridJSONError::encodingFailed:
        description = "Les identifiants n’ont pas pu être écrits en JSON.";
        break;
    }
    // The code is the enum's numeric value, so it matches the numbers fixed in the header.
    return {std::string(MossGridJSONErrorDomain), static_cast<long>(kind), description, {}};
}

} // namespace mossgrid
