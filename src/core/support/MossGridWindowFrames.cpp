#include "support/MossGridWindowFrames.h"

#include "support/MossGridGLib.h"

namespace mossgrid {
namespace {

using MossGridKeyFile = MossGridHandle<GKeyFile, g_key_file_unref>;

constexpr const char* widthKey = "width";
constexpr const char* heightKey = "height";
constexpr const char* maximizedKey = "maximized";
constexpr const char* framesErrorDomain = "fr.mossgrid.windows";

MossGridError framesError(const GError* error) { return {framesErrorDomain, 1, errorMessage(error), {}}; }

std::optional<int> integerEntry(GKeyFile* file, const char* group, const char* key) {
    GError* rawError = nullptr;
    const int value = g_key_file_get_integer(file, group, key, &rawError);
    MossGridErrorHandle error(rawError);
    if (error) return std::nullopt;
    return value;
}

} // namespace

MossGridWindowFrames MossGridWindowFrames::standard() {
    MossGridChars path(g_build_filename(g_get_user_state_dir(), "mossgrid", "windows.ini", nullptr));
    return MossGridWindowFrames(path.get());
}

std::optional<MossGridWindowFrame> MossGridWindowFrames::load(std::string_view autosaveName) const {
    MossGridKeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), path_.c_str(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
    const std::string group(autosaveName);
    const auto width = integerEntry(file.get(), group.c_str(), widthKey);
    const auto height = integerEntry(file.get(), group.c_str(), heightKey);
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    const bool maximized = g_key_file_get_boolean(file.get(), group.c_str(), maximizedKey, nullptr);
    return MossGridWindowFrame{*width, *height, maximized};
}

MossGridStatus MossGridWindowFrames::save(std::string_view autosaveName, const MossGridWindowFrame& frame) const {
    MossGridKeyFile file(g_key_file_new());
    // A missing or unreadable file starts afresh; the frames of other windows are kept otherwise.
    g_key_file_load_from_file(file.get(), path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    const std::string group(autosaveName);
    g_key_file_set_integer(file.get(), group.c_str(), widthKey, frame.width);
    g_key_file_set_integer(file.get(), group.c_str(), heightKey, frame.height);
    g_key_file_set_boolean(file.get(), group.c_str(), maximizedKey, frame.maximized);

    MossGridChars folder(g_path_get_dirname(path_.c_str()));
    if (g_mkdir_with_parents(folder.get(), 0700) != 0)
        return MossGridError{framesErrorDomain, 1, "Impossible de créer le dossier des fenêtres.", {}};
    GError* rawError = nullptr;
    const bool saved = g_key_file_save_to_file(file.get(), path_.c_str(), &rawError);
    MossGridErrorHandle error(rawError);
    if (!saved) return framesError(error.get());
    return {};
}

} // namespace mossgrid
