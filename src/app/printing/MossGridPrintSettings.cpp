/*
 * Keeps one process-wide copy of the last print settings and page set-up. Both are read from a key
 * file when the shared instance is first built, and both are written back each time remember() is
 * called. Callers get new copies or null, never the held objects, so a print operation that
 * changes its settings leaves the stored ones alone until it hands them back through remember().
 */
#include "printing/MossGridPrintSettings.h"

#include "support/MossGridSettingsFile.h"

namespace mossgrid {

// A function-local static: the file is read on the first call only, and the object lives until the
// process ends.
MossGridPrintSettings& MossGridPrintSettings::shared() {
    static MossGridPrintSettings settings;
    return settings;
}

MossGridPrintSettings::MossGridPrintSettings() { load(); }

std::string MossGridPrintSettings::filePath() {
    return settingsPath(MossGridSettingsFolder::configuration, "print.ini").string();
}

MossGridObject<GtkPrintSettings> MossGridPrintSettings::settings() const {
    // Hands out a new copy, so changes the print operation makes stay out of the stored settings;
    // null when nothing was loaded or remembered.
    return MossGridObject<GtkPrintSettings>::adopt(settings_ ? gtk_print_settings_copy(settings_.get()) : nullptr);
}

MossGridObject<GtkPageSetup> MossGridPrintSettings::pageSetup() const {
    return MossGridObject<GtkPageSetup>::adopt(pageSetup_ ? gtk_page_setup_copy(pageSetup_.get()) : nullptr);
}

void MossGridPrintSettings::remember(GtkPrintSettings* settings, GtkPageSetup* pageSetup) {
    // A null argument keeps the previous value rather than clearing it, and the file is written
    // either way.
    if (settings) settings_ = MossGridObject<GtkPrintSettings>::adopt(gtk_print_settings_copy(settings));
    if (pageSetup) pageSetup_ = MossGridObject<GtkPageSetup>::adopt(gtk_page_setup_copy(pageSetup));
    save();
}

void MossGridPrintSettings::reloadForTesting() {
    // Cleared first so that a missing or unreadable file leaves both parts null, as at the start
    // of a new session.
    settings_.reset();
    pageSetup_.reset();
    load();
}

void MossGridPrintSettings::load() {
    MossGridSettingsFile file(filePath());
    const auto loaded = file.load();
    // On failure the parts are left as they were, which is null when called from the constructor.
    if (!loaded) {
        g_debug("Ignored the saved print settings: %s", loaded.error().description.c_str());
        return;
    }
    // Each part is read on its own: a damaged page set-up leaves the printer choice usable.
    settings_ =
        MossGridObject<GtkPrintSettings>::adopt(gtk_print_settings_new_from_key_file(file.keyFile(), nullptr, nullptr));
    pageSetup_ =
        MossGridObject<GtkPageSetup>::adopt(gtk_page_setup_new_from_key_file(file.keyFile(), nullptr, nullptr));
}

void MossGridPrintSettings::save() const {
    MossGridSettingsFile file(filePath());
    // Only the parts that are held go into the key file before it is written.
    if (settings_) gtk_print_settings_to_key_file(settings_.get(), file.keyFile(), nullptr);
    if (pageSetup_) gtk_page_setup_to_key_file(pageSetup_.get(), file.keyFile(), nullptr);
    const auto saved = file.save();
    if (!saved)
        g_warning("Could not save the print settings; they last for this session only: %s",
                  saved.error().description.c_str());
}

} // namespace mossgrid
