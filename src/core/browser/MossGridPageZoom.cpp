/*
 * Maps any zoom level onto a fixed table of steps and keeps the chosen step in a settings file.
 * nearestStep turns arbitrary input into a table value. zoomedIn and zoomedOut start from that
 * value and walk the table. The preference passes every number it loads or saves through
 * nearestStep too, so only table values come out of this code. The preference reads through one
 * MossGridSettingsFile held for its lifetime, and it reports changes by filtering that file's
 * callbacks down to the zoom key.
 */
#include "browser/MossGridPageZoom.h"

#include "support/MossGridGLib.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mossgrid {
namespace {

// Two steps are never closer than this, so a level within it of a step is that step.
constexpr double sameLevelTolerance = 0.001;
constexpr std::array zoomSteps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

constexpr const char* zoomGroup = "Page";
constexpr const char* zoomKey = "zoom-level";

} // namespace

namespace MossGridPageZoom {

std::span<const double> steps() { return zoomSteps; }
double minimumLevel() { return zoomSteps.front(); }
double maximumLevel() { return zoomSteps.back(); }

// For example, 1.3 is 0.05 from 1.25 and 0.2 from 1.5, so it gives 1.25. On an exact tie,
// min_element keeps the earlier, smaller step because the comparison is strict.
double nearestStep(double level) {
    if (!std::isfinite(level) || level <= 0) return normalLevel;
    // Bounded first: far from every step, the distances are too large to tell apart.
    level = std::clamp(level, minimumLevel(), maximumLevel());
    return *std::min_element(zoomSteps.begin(), zoomSteps.end(), [level](double left, double right) {
        return std::abs(left - level) < std::abs(right - level);
    });
}

// Starts from the snapped step, so 1.3 becomes 1.25 and moves up to 1.5. The tolerance keeps a
// step from counting as above itself. At 3.0 no step is larger, so the maximum comes back.
double zoomedIn(double level) {
    const double from = nearestStep(level);
    for (const double step : zoomSteps)
        if (step > from + sameLevelTolerance) return step;
    return maximumLevel();
}

// Mirrors zoomedIn, walking the table from the top. 1.3 snaps to 1.25 and moves down to 1.1. At
// 0.5 nothing is smaller, so the minimum comes back.
double zoomedOut(double level) {
    const double from = nearestStep(level);
    for (auto step = zoomSteps.rbegin(); step != zoomSteps.rend(); ++step)
        if (*step < from - sameLevelTolerance) return *step;
    return minimumLevel();
}

} // namespace MossGridPageZoom

MossGridZoomPreference::MossGridZoomPreference(std::string path) : path_(std::move(path)), file_(path_) {}

MossGridZoomPreference MossGridZoomPreference::standard() {
    return MossGridZoomPreference(settingsPath(MossGridSettingsFolder::configuration, "zoom.ini").string());
}

double MossGridZoomPreference::load() {
    // A damaged file is dropped: the next save replaces it.
    static_cast<void>(file_.load());
    return level();
}

double MossGridZoomPreference::level() const {
    const auto level = file_.number(zoomGroup, zoomKey);
    // A stored number between steps, such as 1.3 typed into the file, reads as 1.25. A missing
    // number reads as 1.0.
    return level ? MossGridPageZoom::nearestStep(*level) : MossGridPageZoom::normalLevel;
}

MossGridStatus MossGridZoomPreference::save(double level) {
    // Only snapped values are written, so this code never stores a level between steps.
    file_.setNumber(zoomGroup, zoomKey, MossGridPageZoom::nearestStep(level));
    return file_.save();
}

MossGridSettingsSubscription MossGridZoomPreference::observe(std::function<void(double level)> observer) {
    // Changes to other keys are ignored. The observer receives the level read back and re-snapped
    // through level(), not the raw stored number.
    return file_.observe([this, observer = std::move(observer)](std::string_view group, std::string_view key) {
        if (group == zoomGroup && key == zoomKey) observer(level());
    });
}

} // namespace mossgrid
