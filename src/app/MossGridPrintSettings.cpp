/*
 * Keeps one process-wide copy of the last print settings and page set-up, read from print.ini in
 * the user's config folder when first used and written back each time remember is called. Callers
 * only ever get copies, so edits they make stay out of the stored values until passed to remember.
 */
#include "MossGridPrintSettings.h"

namespace mossgrid {
namespace {

using MossGridKeyFile = MossGridHandle<GKeyFile, g_key_file_unref>;

} // namespace

// The function-local static is built on the first call, so the file is read only then.
MossGridPrintSettings& MossGridPrintSettings::shared() {
    static MossGridPrintSettings settings;
    return settings;
}

MossGridPrintSettings::MossGridPrintSettings() { load(); }

std::string MossGridPrintSettings::filePath() {
    MossGridChars path(g_build_filename(g_get_user_config_dir(), "mossgrid", "print.ini", nullptr));
    return path.get();
}

MossGridObject<GtkPrintSettings> MossGridPrintSettings::settings() const {
    // Each call returns a fresh copy, or an empty object when nothing was loaded or remembered.
    return MossGridObject<GtkPrintSettings>::adopt(settings_ ? gtk_print_settings_copy(settings_.get()) : nullptr);
}

MossGridObject<GtkPageSetup> MossGridPrintSettings::pageSetup() const {
    return MossGridObject<GtkPageSetup>::adopt(pageSetup_ ? gtk_page_setup_copy(pageSetup_.get()) : nullptr);
}

// A null argument keeps the stored value for that part, and both parts are saved either way.
void MossGridPrintSettings::remember(GtkPrintSettings* settings, GtkPageSetup* pageSetup) {
    if (settings) settings_ = MossGridObject<GtkPrintSettings>::adopt(gtk_print_settings_copy(settings));
    if (pageSetup) pageSetup_ = MossGridObject<GtkPageSetup>::adopt(gtk_page_setup_copy(pageSetup));
    save();
}

void MossGridPrintSettings::reloadForTesting() {
    settings_.reset();
    pageSetup_.reset();
    load();
}

void MossGridPrintSettings::load() {
    const std::string path = filePath();
    MossGridKeyFile file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
        MossGridErrorHandle failure(error);
        // A missing file is normal before anything was printed and stays silent; any other failure
        // is only logged and leaves both parts empty.
        if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT))
            g_debug("Ignored the saved print settings in %s: %s", path.c_str(), errorMessage(error).c_str());
        return;
    }
    // Each part is read on its own: a damaged page set-up leaves the printer choice usable.
    settings_ =
        MossGridObject<GtkPrintSettings>::adopt(gtk_print_settings_new_from_key_file(file.get(), nullptr, nullptr));
    // A group that cannot be read yields a null object, which pageSetup() then hands out as empty.
    pageSetup_ = MossGridObject<GtkPageSetup>::adopt(gtk_page_setup_new_from_key_file(file.get(), nullptr, nullptr));
}

void MossGridPrintSettings::save() const {
    MossGridKeyFile file(g_key_file_new());
    if (settings_) gtk_print_settings_to_key_file(settings_.get(), file.get(), nullptr);
    // A part never set writes no group, so a later load finds nothing for it.
    if (pageSetup_) gtk_page_setup_to_key_file(pageSetup_.get(), file.get(), nullptr);
    const std::string path = filePath();
    MossGridChars folder(g_path_get_dirname(path.c_str()));
    GError* error = nullptr;
    // The folder gets owner-only rights; a failed mkdir leaves no GError, hence the errno text in
    // the warning.
    if (g_mkdir_with_parents(folder.get(), 0700) != 0 || !g_key_file_save_to_file(file.get(), path.c_str(), &error)) {
        MossGridErrorHandle failure(error);
        g_warning("Could not save the print settings to %s; they last for this session only: %s", path.c_str(),
                  error ? error->message : g_strerror(errno));
    }
}

} // namespace mossgrid
