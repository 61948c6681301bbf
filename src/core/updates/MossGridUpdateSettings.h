#pragma once

#include "support/MossGridError.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace mossgrid {

// What the update framework remembers between runs, in "$XDG_CONFIG_HOME/mossgrid/updates.ini".
struct MossGridUpdateSettings {
    // "vérifier automatiquement": on unless the user turned it off.
    bool automaticChecks = true;
    std::optional<std::chrono::system_clock::time_point> lastBackgroundCheck;
    // The version the user chose to skip ("Ignorer cette version").
    std::optional<std::string> skippedVersion;

    static std::filesystem::path defaultPath();
    // A missing file gives the defaults. A damaged one (unreadable, or a value of the wrong
    // form) gives an error to log, after which the caller goes on with the defaults.
    static MossGridResult<MossGridUpdateSettings> load(const std::filesystem::path& file);
    // Written atomically, owner-only.
    MossGridResult<void> save(const std::filesystem::path& file) const;

    // At most one background check a day.
    bool backgroundCheckDue(std::chrono::system_clock::time_point now) const;
};

} // namespace mossgrid
