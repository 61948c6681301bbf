#pragma once

#include "support/MossGridError.h"
#include "updates/MossGridUpdateArtefact.h"

#include <string>
#include <utility>

namespace mossgrid {

inline MossGridError updaterError(MossGridUpdaterErrorCode code, std::string description) {
    return {MossGridUpdaterErrorDomain, static_cast<long>(code), std::move(description), {}};
}

inline MossGridError stoppedByUser() {
    return updaterError(MossGridUpdaterErrorCode::stopped, "La mise à jour a été annulée.");
}

} // namespace mossgrid
