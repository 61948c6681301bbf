#include "browser/MossGridPageZoom.h"

#include "support/MossGridGLib.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace mossgrid {
namespace {

using KeyFile = MossGridHandle<GKeyFile, g_key_file_unref>;

// Two steps are never closer than this, so a level within it of a step is that step.
constexpr double sameLevelTolerance = 0.001;
constexpr std::array zoomSteps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

constexpr const char* zoomGroup = "Page";
constexpr const char* zoomKey = "zoom-level";
constexpr const char* zoomErrorDomain = "fr.mossgrid.zoom";
// Owner-only from its creation, the temporary file of the atomic write included.
constexpr int zoomFileMode = 0600;

} // namespace

namespace MossGridPageZoom {

std::span<const double> steps() { return zoomSteps; }
double minimumLevel() { return zoomSteps.front(); }
double maximumLevel() { return zoomSteps.back(); }

double nearestStep(double level) {
    if (!std::isfinite(level) || level <= 0) return normalLevel;
    // Bounded first: far from every step, the distances are too large to tell apart.
    level = std::clamp(level, minimumLevel(), maximumLevel());
    return *std::min_element(zoomSteps.begin(), zoomSteps.end(), [level](double left, double right) {
        return std::abs(left - level) < std::abs(right - level);
    });
}

double zoomedIn(double level) {
    const double from = nearestStep(level);
    for (const double step : zoomSteps)
        if (step > from + sameLevelTolerance) return step;
    return maximumLevel();
}

double zoomedOut(double level) {
    const double from = nearestStep(level);
    for (auto step = zoomSteps.rbegin(); step != zoomSteps.rend(); ++step)
        if (*step < from - sameLevelTolerance) return *step;
    return minimumLevel();
}

} // namespace MossGridPageZoom

MossGridZoomPreference MossGridZoomPreference::standard() {
    MossGridChars path(g_build_filename(g_get_user_config_dir(), "mossgrid", "zoom.ini", nullptr));
    return MossGridZoomPreference(path.get());
}

double MossGridZoomPreference::load() const {
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), path_.c_str(), G_KEY_FILE_NONE, nullptr))
        return MossGridPageZoom::normalLevel;
    GError* rawError = nullptr;
    const double level = g_key_file_get_double(file.get(), zoomGroup, zoomKey, &rawError);
    MossGridErrorHandle error(rawError);
    if (error) return MossGridPageZoom::normalLevel;
    return MossGridPageZoom::nearestStep(level);
}

MossGridStatus MossGridZoomPreference::save(double level) const {
    KeyFile file(g_key_file_new());
    g_key_file_set_double(file.get(), zoomGroup, zoomKey, MossGridPageZoom::nearestStep(level));
    gsize length = 0;
    MossGridChars contents(g_key_file_to_data(file.get(), &length, nullptr));

    MossGridChars folder(g_path_get_dirname(path_.c_str()));
    if (g_mkdir_with_parents(folder.get(), 0700) != 0)
        return MossGridError{zoomErrorDomain, 1, "Impossible de créer le dossier de configuration.", {}};
    GError* rawError = nullptr;
    const bool saved = g_file_set_contents_full(path_.c_str(), contents.get(), static_cast<gssize>(length),
                                                G_FILE_SET_CONTENTS_CONSISTENT, zoomFileMode, &rawError);
    MossGridErrorHandle error(rawError);
    if (!saved) return MossGridError{zoomErrorDomain, 2, errorMessage(error.get()), {}};
    return {};
}

} // namespace mossgrid
