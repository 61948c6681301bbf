/*
 * Reads and writes the update settings as keys of the "updates" group in a settings file, and
 * decides whether a background check is due. Loading starts from the defaults and replaces each
 * value only when its key is present; any present key of the wrong form makes the whole load an
 * error instead of a partial result. Times are stored as whole-second UTC ISO 8601 text through
 * GLib's GDateTime, and an unparseable time, a non-Boolean flag or a skipped version that is not a
 * version number all count as damage.
 */
#include "updates/MossGridUpdateSettings.h"

#include "support/MossGridGLib.h"
#include "support/MossGridSettingsFile.h"
#include "updates/MossGridReleaseFeed.h"
#include "updates/MossGridUpdaterError.h"

namespace mossgrid {
namespace {

using DateTime = MossGridHandle<GDateTime, g_date_time_unref>;

constexpr const char* group = "updates";
constexpr const char* automaticChecksKey = "automatic-checks";
constexpr const char* lastBackgroundCheckKey = "last-background-check";
constexpr const char* skippedVersionKey = "skipped-version";
constexpr auto backgroundCheckInterval = std::chrono::hours(24);

// The text tells the user the defaults apply; the session logs this error and keeps the settings
// it already had.
MossGridError damaged(const std::filesystem::path& file, const std::string& why) {
    return updaterError(MossGridUpdaterErrorCode::damagedSettings, "Les réglages des mises à jour « " + file.string() +
                                                                       " » sont endommagés (" + why +
                                                                       ") : les réglages par défaut s’appliquent.");
}

// The system's own words for why the file could not be read or written.
std::string settingsReason(const MossGridError& error) {
    // The system's reason is used only when stored as a string; any other kind of value falls back
    // to the error's own description.
    const auto* reason = error.info(MossGridSettingsReasonKey);
    const auto* text = reason ? std::get_if<std::string>(reason) : nullptr;
    return text ? *text : error.description;
}

// Whole seconds in UTC, "2026-12-16T15:31:05Z".
std::string iso8601(std::chrono::system_clock::time_point time) {
    // floor rounds towards the past, so half a second before the epoch gives -1, not 0; fractions
    // of a second are dropped.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    DateTime utc(g_date_time_new_from_unix_utc(seconds));
    // A time GLib cannot represent gives an empty text, which a later load rejects as not being an
    // ISO 8601 date.
    if (!utc) return {};
    MossGridChars text(g_date_time_format(utc.get(), "%Y-%m-%dT%H:%M:%SZ"));
    return text ? text.get() : "";
}

std::optional<std::chrono::system_clock::time_point> fromIso8601(const std::string& text) {
    // With no default time zone given, text without an offset is read as local time; the result is
    // cut to whole seconds.
    DateTime time(g_date_time_new_from_iso8601(text.c_str(), nullptr));
    if (!time) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(time.get())));
}

MossGridResult<MossGridUpdateSettings> readKeys(const MossGridSettingsFile& keys, const std::filesystem::path& file) {
    MossGridUpdateSettings settings;
    if (keys.contains(group, automaticChecksKey)) {
        // A present key that is neither true nor false is damage, not a reason to fall back to the
        // default of on.
        const auto automaticChecks = keys.boolean(group, automaticChecksKey);
        if (!automaticChecks) return damaged(file, "« automatic-checks » n’est ni true ni false");
        settings.automaticChecks = *automaticChecks;
    }
    if (keys.contains(group, lastBackgroundCheckKey)) {
        const auto text = keys.text(group, lastBackgroundCheckKey);
        // A key without a readable text and a text that is not ISO 8601 both end in the same
        // damaged error.
        settings.lastBackgroundCheck = text ? fromIso8601(*text) : std::nullopt;
        if (!settings.lastBackgroundCheck)
            return damaged(file, "« last-background-check » n’est pas une date ISO 8601");
    }
    if (keys.contains(group, skippedVersionKey)) {
        settings.skippedVersion = keys.text(group, skippedVersionKey);
        // Comparing the text with itself gives a value only when it parses as a version number, so
        // this checks the form without needing a second version.
        if (!settings.skippedVersion || !compareVersions(*settings.skippedVersion, *settings.skippedVersion))
            return damaged(file, "« skipped-version » n’est pas un numéro de version");
    }
    return settings;
}

} // namespace

std::filesystem::path MossGridUpdateSettings::defaultPath() {
    return settingsPath(MossGridSettingsFolder::configuration, "updates.ini");
}

MossGridResult<MossGridUpdateSettings> MossGridUpdateSettings::load(const std::filesystem::path& file) {
    MossGridSettingsFile keys(file);
    const auto loaded = keys.load();
    // A read failure becomes a damaged-settings error carrying the system's reason, and no key is
    // read.
    if (!loaded) return damaged(file, settingsReason(loaded.error()));
    return readKeys(keys, file);
}

MossGridResult<void> MossGridUpdateSettings::save(const std::filesystem::path& file) const {
    // The file object is not loaded first; an absent lastBackgroundCheck or skippedVersion sets no
    // key.
    MossGridSettingsFile keys(file);
    keys.setBoolean(group, automaticChecksKey, automaticChecks);
    if (lastBackgroundCheck) keys.setText(group, lastBackgroundCheckKey, iso8601(*lastBackgroundCheck));
    if (skippedVersion) keys.setText(group, skippedVersionKey, *skippedVersion);
    const auto saved = keys.save();
    if (!saved)
        return updaterError(MossGridUpdaterErrorCode::settingsNotSaved,
                            "Impossible d’enregistrer les réglages des mises à jour « " + file.string() +
                                " » : " + settingsReason(saved.error()) + ".");
    return {};
}

bool MossGridUpdateSettings::backgroundCheckDue(std::chrono::system_clock::time_point now) const {
    if (!automaticChecks) return false;
    // A last check in the future means the clock was wrong or was set back: check now rather
    // than wait for a day that may be far away.
    if (!lastBackgroundCheck || *lastBackgroundCheck > now) return true;
    // With automatic checks on and a last check at 08:00 yesterday, 07:59 today is 23 h 59 and not
    // due, while 08:00 is exactly 24 h and due.
    return now - *lastBackgroundCheck >= backgroundCheckInterval;
}

} // namespace mossgrid
