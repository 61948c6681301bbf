#pragma once

#include "support/MossGridError.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace mossgrid {

// The page's answer to the question asked before a relaunch. The safety script's value is the
// Boolean true when nothing is in progress. Anything else means "not now": false, or a text that
// names what is in progress, one line each, in words the user can act on. Never an object, whose
// conversion to JSON page script could turn into any value, true included.
struct MossGridPageSafety {
    bool safe = false;
    // What the page named, each item cleaned and shortened for the alert; at most a few.
    std::vector<std::string> inProgress;
};

MossGridPageSafety readPageSafety(const MossGridResult<nlohmann::json>& answer);

// The postponement alert's explanation: the fixed advice, then what is in progress when known.
std::string postponementAlertText(const std::vector<std::string>& inProgress);

namespace updateSafety {

inline constexpr const char* alertText =
    "Terminez les envois et enregistrez vos modifications, puis fermez les dossiers et formulaires. Cliquez "
    "ensuite sur Installer la mise à jour, en haut de la fenêtre.";
inline constexpr const char* inProgressLead = "En cours : ";
// A page that was asked to close and whose user chose to stay on it.
inline constexpr const char* pageKeptOpen = "une page que vous avez choisi de garder ouverte";
inline constexpr std::size_t maximumItems = 4;
inline constexpr long maximumItemCharacters = 80;

} // namespace updateSafety
} // namespace mossgrid
