/*
 * Reads and writes window sizes in one settings file, one group per autosave name. Every load and
 * every save opens the file afresh, so saving one window rewrites the file while keeping the other
 * groups.
 */
#include "support/MossGridWindowFrames.h"

#include "support/MossGridSettingsFile.h"

namespace mossgrid {
namespace {

constexpr const char* widthKey = "width";
constexpr const char* heightKey = "height";
constexpr const char* maximizedKey = "maximized";

} // namespace

MossGridWindowFrames MossGridWindowFrames::standard() {
    return MossGridWindowFrames(settingsPath(MossGridSettingsFolder::state, "windows.ini").string());
}

std::optional<MossGridWindowFrame> MossGridWindowFrames::load(std::string_view autosaveName) const {
    MossGridSettingsFile file(path_);
    // A missing or unreadable file is treated the same as having nothing saved.
    if (!file.load()) return std::nullopt;
    const auto width = file.integer(autosaveName, widthKey);
    const auto height = file.integer(autosaveName, heightKey);
    // A missing, zero or negative width or height rejects the whole frame, so a window never
    // reopens at size 0.
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    // Only the flag falls back to a default; older entries without it read as not maximized.
    const bool maximized = file.boolean(autosaveName, maximizedKey).value_or(false);
    return MossGridWindowFrame{*width, *height, maximized};
}

MossGridStatus MossGridWindowFrames::save(std::string_view autosaveName, const MossGridWindowFrame& frame) const {
    MossGridSettingsFile file(path_);
    // A missing or unreadable file starts afresh; the frames of other windows are kept otherwise.
    (void)file.load();
    file.setInteger(autosaveName, widthKey, frame.width);
    file.setInteger(autosaveName, heightKey, frame.height);
    file.setBoolean(autosaveName, maximizedKey, frame.maximized);
    // A failed write is reported only through the returned status.
    return file.save();
}

} // namespace mossgrid
