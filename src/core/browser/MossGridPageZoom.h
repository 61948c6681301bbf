#pragma once

#include "support/MossGridError.h"
#include "support/MossGridSettingsFile.h"

#include <functional>
#include <span>
#include <string>

namespace mossgrid {

// The page zoom: fixed steps as in common browsers, and the level remembered across runs.
namespace MossGridPageZoom {

inline constexpr double normalLevel = 1.0;

// Every level the zoom can take, smallest first; the first and last are its bounds.
std::span<const double> steps();
double minimumLevel();
double maximumLevel();

// The step nearest to a level, inside the bounds; a level that is not a finite positive number
// is the normal size.
double nearestStep(double level);
// The next step up or down from a level; the bound itself when the level is already there.
double zoomedIn(double level);
double zoomedOut(double level);

} // namespace MossGridPageZoom

// The remembered level, kept in a small key file readable by its owner only, and held in
// memory so that every window following it hears of a change. A missing or damaged file reads
// as the normal size.
class MossGridZoomPreference {
public:
    explicit MossGridZoomPreference(std::string path);
    // Its observers hold it by address.
    MossGridZoomPreference(const MossGridZoomPreference&) = delete;
    MossGridZoomPreference& operator=(const MossGridZoomPreference&) = delete;

    // "$XDG_CONFIG_HOME/mossgrid/zoom.ini".
    static MossGridZoomPreference standard();

    // Reads the file again and gives its level.
    double load();
    // The level as last read or saved; the normal size before either.
    double level() const;
    // Takes the nearest step as the level, tells the observers when that changes it, and
    // replaces the file at once, so that a crash mid-save leaves the old level or the new one.
    // The level holds in memory even when the file cannot be written.
    MossGridStatus save(double level);

    // Told of the new level at each change.
    [[nodiscard]] MossGridSettingsSubscription observe(std::function<void(double level)> observer);

    const std::string& path() const { return path_; }

private:
    std::string path_;
    MossGridSettingsFile file_;
};

} // namespace mossgrid
