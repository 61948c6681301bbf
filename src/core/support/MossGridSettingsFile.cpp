/*
 * Keeps settings key files under the XDG folders. Each MossGridSettingsFile holds one GKeyFile in
 * memory: load replaces it from disk, moving a file from its former place when needed, and save
 * writes it whole through writeOwnerOnly. Setters compare raw values and tell the observers in a
 * map shared with subscriptions, which hold it only weakly and so can outlive the file.
 */
#include "support/MossGridSettingsFile.h"

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace mossgrid {
namespace {

// Read and write for the owner only.
constexpr int settingsFileMode = 0600;
// The owner alone may list, enter and write the folder.
constexpr int settingsFolderMode = 0700;

// The reason is also kept apart under MossGridSettingsReasonKey, so callers can word a message of
// their own without parsing the French description.
MossGridError settingsFailure(MossGridSettingsErrorCode code, std::string description, std::string reason) {
    MossGridError error{std::string(MossGridSettingsErrorDomain), static_cast<long>(code), std::move(description), {}};
    error.userInfo.emplace(std::string(MossGridSettingsReasonKey), std::move(reason));
    return error;
}

std::string quotedPath(const std::filesystem::path& file) { return "« " + file.string() + " »"; }

// The value as stored, escapes included; absent when the group or key is missing.
std::optional<std::string> rawEntry(GKeyFile* keys, const std::string& group, const std::string& key) {
    MossGridChars value(g_key_file_get_value(keys, group.c_str(), key.c_str(), nullptr));
    if (!value) return std::nullopt;
    return std::string(value.get());
}

// The key file's typed getters answer a default value on error; only the error tells a missing or
// mistyped entry from a stored zero or false.
template <typename Value, typename Getter>
std::optional<Value> typedEntry(GKeyFile* keys, std::string_view group, std::string_view key, Getter get) {
    GError* rawError = nullptr;
    // Copied into strings because the key file needs nul-terminated names, which a string_view
    // does not promise.
    const Value value = get(keys, std::string(group).c_str(), std::string(key).c_str(), &rawError);
    MossGridErrorHandle error(rawError);
    if (error) return std::nullopt;
    return value;
}

} // namespace

// Shared by the file and its subscriptions. Ids start at 1 and are never reused, so id 0 names
// nothing, and the ordered map tells observers in the order they subscribed.
struct MossGridSettingsSubscription::Observers {
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, MossGridSettingsFile::Observer> entries;
};

// For example, the state folder with "windows" gives g_get_user_state_dir()/mossgrid/windows.
std::filesystem::path settingsPath(MossGridSettingsFolder folder, std::string_view name) {
    const char* base = folder == MossGridSettingsFolder::state ? g_get_user_state_dir() : g_get_user_config_dir();
    return std::filesystem::path(base) / "mossgrid" / name;
}

MossGridStatus writeOwnerOnly(const std::filesystem::path& file, std::string_view contents) {
    const auto notSaved = [&](const std::string& reason) {
        return settingsFailure(MossGridSettingsErrorCode::notSaved,
                               "Impossible d’enregistrer les réglages " + quotedPath(file) + " : " + reason + ".",
                               reason);
    };
    const std::filesystem::path folder = file.parent_path();
    // A bare file name has no parent to create. The call also succeeds when the folder already
    // exists.
    if (!folder.empty() && g_mkdir_with_parents(folder.c_str(), settingsFolderMode) != 0)
        return notSaved(g_strerror(errno));
    // The temporary file gets its mode when it is created, before any byte is in it, and
    // replaces the old file by a rename: a crash leaves either the old contents or the new.
    GError* rawError = nullptr;
    const bool written = g_file_set_contents_full(file.c_str(), contents.data(), static_cast<gssize>(contents.size()),
                                                  G_FILE_SET_CONTENTS_CONSISTENT, settingsFileMode, &rawError);
    MossGridErrorHandle error(rawError);
    if (!written) return notSaved(errorMessage(error.get()));
    return {};
}

MossGridResult<std::optional<std::string>> readSettingsText(const std::filesystem::path& file) {
    gchar* rawText = nullptr;
    gsize length = 0;
    GError* rawError = nullptr;
    // Missing or not, both the text and the error are taken by handles just below, so each is
    // freed on every path.
    const bool read = g_file_get_contents(file.c_str(), &rawText, &length, &rawError);
    MossGridErrorHandle error(rawError);
    MossGridChars text(rawText);
    if (read) return std::optional<std::string>(std::string(text.get(), length));
    // A missing file is a success with no text, which lets load tell it from a read failure.
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return std::optional<std::string>();
    const std::string reason = errorMessage(error.get());
    return settingsFailure(MossGridSettingsErrorCode::unreadable,
                           "Impossible de lire les réglages " + quotedPath(file) + " : " + reason + ".", reason);
}

// The moved-from handle ends with no observers and id 0, so its destructor removes nothing.
MossGridSettingsSubscription::MossGridSettingsSubscription(MossGridSettingsSubscription&& other) noexcept
    : observers_(std::move(other.observers_)), id_(std::exchange(other.id_, 0)) {
    other.observers_.reset();
}

MossGridSettingsSubscription& MossGridSettingsSubscription::operator=(MossGridSettingsSubscription&& other) noexcept {
    if (this != &other) {
        // Ends the subscription held before; otherwise its observer would stay registered with
        // nobody to remove it.
        reset();
        observers_ = std::move(other.observers_);
        other.observers_.reset();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

MossGridSettingsSubscription::~MossGridSettingsSubscription() { reset(); }

void MossGridSettingsSubscription::reset() {
    // The lock fails once the file, and with it the map, is gone, so a subscription that outlives
    // the file has nothing to erase.
    if (auto observers = observers_.lock()) observers->entries.erase(id_);
    observers_.reset();
    id_ = 0;
}

// keys_ starts as an empty key file, so every getter answers absent before load.
MossGridSettingsFile::MossGridSettingsFile(std::filesystem::path path, std::optional<std::filesystem::path> formerPath)
    : path_(std::move(path)), formerPath_(std::move(formerPath)), keys_(g_key_file_new()),
      observers_(std::make_shared<Observers>()) {}

MossGridStatus MossGridSettingsFile::load() {
    // Emptied first, so every failure below leaves empty values alongside the error it returns.
    keys_.reset(g_key_file_new());
    auto read = readSettingsText(path_);
    if (!read) return read.error();
    std::optional<std::string> contents = std::move(read.value());
    // The former place is read only when the new file is missing; an unreadable former file
    // returns its error.
    if (!contents && formerPath_) {
        auto former = readSettingsText(*formerPath_);
        if (!former) return former.error();
        contents = std::move(former.value());
        // Moved by writing it anew rather than renamed: the earlier release may have left it
        // readable by others.
        if (contents && writeOwnerOnly(path_, *contents).ok()) {
            std::error_code ignored;
            std::filesystem::remove(*formerPath_, ignored);
        }
    }
    // Neither file exists: empty settings and no error.
    if (!contents) return {};

    // Parsed into a separate key file and swapped in only on success; comments are kept so save
    // writes them back.
    KeyFile keys(g_key_file_new());
    GError* rawError = nullptr;
    const bool parsed =
        g_key_file_load_from_data(keys.get(), contents->data(), contents->size(), G_KEY_FILE_KEEP_COMMENTS, &rawError);
    MossGridErrorHandle error(rawError);
    if (!parsed) {
        const std::string reason = errorMessage(error.get());
        return settingsFailure(MossGridSettingsErrorCode::damaged,
                               "Les réglages " + quotedPath(path_) + " sont endommagés : " + reason + ".", reason);
    }
    keys_ = std::move(keys);
    return {};
}

MossGridStatus MossGridSettingsFile::save() const {
    gsize length = 0;
    // Serialises every group, key and kept comment.
    MossGridChars data(g_key_file_to_data(keys_.get(), &length, nullptr));
    return writeOwnerOnly(path_, std::string_view(data.get(), length));
}

bool MossGridSettingsFile::contains(std::string_view group, std::string_view key) const {
    return g_key_file_has_key(keys_.get(), std::string(group).c_str(), std::string(key).c_str(), nullptr);
}

std::optional<bool> MossGridSettingsFile::boolean(std::string_view group, std::string_view key) const {
    return typedEntry<bool>(keys_.get(), group, key, g_key_file_get_boolean);
}

std::optional<int> MossGridSettingsFile::integer(std::string_view group, std::string_view key) const {
    return typedEntry<int>(keys_.get(), group, key, g_key_file_get_integer);
}

std::optional<double> MossGridSettingsFile::number(std::string_view group, std::string_view key) const {
    return typedEntry<double>(keys_.get(), group, key, g_key_file_get_double);
}

std::optional<std::string> MossGridSettingsFile::text(std::string_view group, std::string_view key) const {
    MossGridChars value(
        g_key_file_get_string(keys_.get(), std::string(group).c_str(), std::string(key).c_str(), nullptr));
    if (!value) return std::nullopt;
    return std::string(value.get());
}

void MossGridSettingsFile::setBoolean(std::string_view group, std::string_view key, bool value) {
    // Written in the key file's own boolean spelling, so boolean() reads it back.
    setRaw(group, key, value ? "true" : "false");
}

void MossGridSettingsFile::setInteger(std::string_view group, std::string_view key, int value) {
    setRaw(group, key, std::to_string(value).c_str());
}

void MossGridSettingsFile::setNumber(std::string_view group, std::string_view key, double value) {
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    // g_ascii_dtostr always writes a dot as the decimal separator, whatever the locale, so
    // number() parses it back the same way.
    setRaw(group, key, g_ascii_dtostr(text, sizeof text, value));
}

void MossGridSettingsFile::setText(std::string_view group, std::string_view key, std::string_view value) {
    // Escaped as the key file writes strings, so that line breaks and leading spaces come back.
    KeyFile scratch(g_key_file_new());
    g_key_file_set_string(scratch.get(), "scratch", "value", std::string(value).c_str());
    const auto escaped = rawEntry(scratch.get(), "scratch", "value");
    setRaw(group, key, escaped ? escaped->c_str() : "");
}

void MossGridSettingsFile::setRaw(std::string_view group, std::string_view key, const char* value) {
    const std::string groupName(group);
    const std::string keyName(key);
    const auto before = rawEntry(keys_.get(), groupName, keyName);
    // Raw texts are compared: setInteger with 3 over a stored "3" does nothing, but over "03" it
    // writes and notifies.
    if (before && *before == value) return;
    g_key_file_set_value(keys_.get(), groupName.c_str(), keyName.c_str(), value);
    // Told after the write, so observers that read the entry see the new value.
    notify(group, key);
}

void MossGridSettingsFile::notify(std::string_view group, std::string_view key) const {
    // An observer may end its own or another's subscription, or subscribe another: each one
    // still there when its turn comes is told once.
    std::vector<std::uint64_t> ids;
    // The ids are copied first because observers may change the map while the loop runs.
    for (const auto& [id, observer] : observers_->entries)
        ids.push_back(id);
    // The loop goes through this copy, which keeps the map alive even if an observer destroys the
    // file.
    const std::shared_ptr<Observers> keepAlive = observers_;
    for (const auto id : ids) {
        const auto found = keepAlive->entries.find(id);
        if (found == keepAlive->entries.end()) continue;
        // Copied so that it survives being erased from the map while it runs.
        const Observer observer = found->second;
        observer(group, key);
    }
}

MossGridSettingsSubscription MossGridSettingsFile::observe(Observer observer) {
    const std::uint64_t id = observers_->nextId++;
    observers_->entries.emplace(id, std::move(observer));
    // The subscription keeps only a weak pointer and the id, so it never keeps the map alive.
    return MossGridSettingsSubscription(observers_, id);
}

} // namespace mossgrid
