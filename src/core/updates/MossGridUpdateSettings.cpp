#include "updates/MossGridUpdateSettings.h"

#include "support/MossGridGLib.h"
#include "updates/MossGridReleaseFeed.h"
#include "updates/MossGridUpdaterError.h"

#include <cerrno>

namespace mossgrid {
namespace {

using KeyFile = MossGridHandle<GKeyFile, g_key_file_unref>;
using DateTime = MossGridHandle<GDateTime, g_date_time_unref>;

constexpr const char* group = "updates";
constexpr const char* automaticChecksKey = "automatic-checks";
constexpr const char* lastBackgroundCheckKey = "last-background-check";
constexpr const char* skippedVersionKey = "skipped-version";
constexpr int ownerOnly = 0600;
constexpr auto backgroundCheckInterval = std::chrono::hours(24);

MossGridError damaged(const std::filesystem::path& file, const std::string& why) {
    return updaterError(MossGridUpdaterErrorCode::damagedSettings, "Les réglages des mises à jour « " + file.string() +
                                                                       " » sont endommagés (" + why +
                                                                       ") : les réglages par défaut s’appliquent.");
}

bool hasKey(GKeyFile* keys, const char* key) { return g_key_file_has_key(keys, group, key, nullptr); }

std::optional<std::string> stringEntry(GKeyFile* keys, const char* key) {
    MossGridChars value(g_key_file_get_string(keys, group, key, nullptr));
    if (!value) return std::nullopt;
    return std::string(value.get());
}

// Whole seconds in UTC, "2026-12-16T15:31:05Z".
std::string iso8601(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    DateTime utc(g_date_time_new_from_unix_utc(seconds));
    if (!utc) return {};
    MossGridChars text(g_date_time_format(utc.get(), "%Y-%m-%dT%H:%M:%SZ"));
    return text ? text.get() : "";
}

std::optional<std::chrono::system_clock::time_point> fromIso8601(const std::string& text) {
    DateTime time(g_date_time_new_from_iso8601(text.c_str(), nullptr));
    if (!time) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(g_date_time_to_unix(time.get())));
}

MossGridResult<MossGridUpdateSettings> readKeys(GKeyFile* keys, const std::filesystem::path& file) {
    MossGridUpdateSettings settings;
    if (hasKey(keys, automaticChecksKey)) {
        GError* rawError = nullptr;
        settings.automaticChecks = g_key_file_get_boolean(keys, group, automaticChecksKey, &rawError);
        MossGridErrorHandle error(rawError);
        if (error) return damaged(file, "« automatic-checks » n’est ni true ni false");
    }
    if (hasKey(keys, lastBackgroundCheckKey)) {
        const auto text = stringEntry(keys, lastBackgroundCheckKey);
        settings.lastBackgroundCheck = text ? fromIso8601(*text) : std::nullopt;
        if (!settings.lastBackgroundCheck)
            return damaged(file, "« last-background-check » n’est pas une date ISO 8601");
    }
    if (hasKey(keys, skippedVersionKey)) {
        settings.skippedVersion = stringEntry(keys, skippedVersionKey);
        if (!settings.skippedVersion || !compareVersions(*settings.skippedVersion, *settings.skippedVersion))
            return damaged(file, "« skipped-version » n’est pas un numéro de version");
    }
    return settings;
}

} // namespace

std::filesystem::path MossGridUpdateSettings::defaultPath() {
    return std::filesystem::path(g_get_user_config_dir()) / "mossgrid" / "updates.ini";
}

MossGridResult<MossGridUpdateSettings> MossGridUpdateSettings::load(const std::filesystem::path& file) {
    KeyFile keys(g_key_file_new());
    GError* rawError = nullptr;
    const bool loaded = g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &rawError);
    MossGridErrorHandle error(rawError);
    if (!loaded) {
        if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return MossGridUpdateSettings{};
        return damaged(file, errorMessage(error.get()));
    }
    return readKeys(keys.get(), file);
}

MossGridResult<void> MossGridUpdateSettings::save(const std::filesystem::path& file) const {
    KeyFile keys(g_key_file_new());
    g_key_file_set_boolean(keys.get(), group, automaticChecksKey, automaticChecks);
    if (lastBackgroundCheck)
        g_key_file_set_string(keys.get(), group, lastBackgroundCheckKey, iso8601(*lastBackgroundCheck).c_str());
    if (skippedVersion) g_key_file_set_string(keys.get(), group, skippedVersionKey, skippedVersion->c_str());
    gsize length = 0;
    MossGridChars data(g_key_file_to_data(keys.get(), &length, nullptr));

    const auto notSaved = [&](const std::string& why) {
        return updaterError(MossGridUpdaterErrorCode::settingsNotSaved,
                            "Impossible d’enregistrer les réglages des mises à jour « " + file.string() +
                                " » : " + why + ".");
    };
    if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) return notSaved(g_strerror(errno));
    // A new file beside the old one, owner-only from its creation, renamed over it: a crash
    // leaves either the old settings or the new ones.
    GError* rawError = nullptr;
    const bool saved = g_file_set_contents_full(file.c_str(), data.get(), static_cast<gssize>(length),
                                                G_FILE_SET_CONTENTS_CONSISTENT, ownerOnly, &rawError);
    MossGridErrorHandle error(rawError);
    if (!saved) return notSaved(errorMessage(error.get()));
    return {};
}

bool MossGridUpdateSettings::backgroundCheckDue(std::chrono::system_clock::time_point now) const {
    if (!automaticChecks) return false;
    // A last check in the future means the clock was wrong or was set back: check now rather
    // than wait for a day that may be far away.
    if (!lastBackgroundCheck || *lastBackgroundCheck > now) return true;
    return now - *lastBackgroundCheck >= backgroundCheckInterval;
}

} // namespace mossgrid
