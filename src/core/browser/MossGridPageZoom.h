#pragma once

#include "support/MossGridError.h"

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

// The remembered level, kept in a small key file readable by its owner only. A missing or
// damaged file reads as the normal size.
class MossGridZoomPreference {
public:
    explicit MossGridZoomPreference(std::string path) : path_(std::move(path)) {}

    // "$XDG_CONFIG_HOME/mossgrid/zoom.ini".
    static MossGridZoomPreference standard();

    double load() const;
    // Replaces the file at once, so that a crash mid-save leaves the old level or the new one.
    MossGridStatus save(double level) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace mossgrid
