#pragma once

#include "diagnostics/MossGridDiagnosticEvent.h"
#include "diagnostics/MossGridTextCleaner.h"

#include <cstdint>
#include <string>

namespace mossgrid {

// The values that the store fixes for every event it sanitizes.
struct MossGridSanitizerInputs {
    std::string timestamp;
    std::string session;
    std::string appVersion;
    std::string osVersion;
    int64_t maxFileBytes = 0;
};

namespace MossGridEventSanitizer {

// Producers hand over texts of any length; the store keeps this many characters of each.
inline constexpr int64_t intakeCharacterLimit = 16384;

// The bounded copy that the store takes on the producer's thread: the known text keys cut to
// their first 16384 characters, and the known number and Boolean keys. Nothing else.
MossGridDiagnosticEvent intakeCopy(const MossGridDiagnosticEvent& event);

// The event as it is written: the four store keys, each known key cleaned and bounded, the
// defaults for "kind" and "level", and texts shortened until the line fits in one file.
MossGridDiagnosticEvent sanitized(const MossGridDiagnosticEvent& intake, const MossGridSanitizerInputs& inputs,
                                  const MossGridTextCleaner& cleaner = MossGridTextCleaner::standard());

} // namespace MossGridEventSanitizer
} // namespace mossgrid
