#pragma once

#include "support/MossGridError.h"
#include "support/MossGridGLib.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

inline constexpr std::string_view MossGridSettingsErrorDomain = "fr.mossgrid.settings";

enum class MossGridSettingsErrorCode {
    // The file exists but cannot be read.
    unreadable = 1,
    // The file was read but is not a key file.
    damaged,
    // The file or its folder could not be written; the old file, if any, is unchanged.
    notSaved,
};

// The error's user-info entry that holds the system's own reason, for messages of their own.
inline constexpr std::string_view MossGridSettingsReasonKey = "MossGridSettingsReason";

// Where a settings file lives: the user's choices in the configuration folder, what the
// application remembers by itself (window frames) in the state folder.
enum class MossGridSettingsFolder { configuration, state };

// "$XDG_CONFIG_HOME/mossgrid/<name>" or "$XDG_STATE_HOME/mossgrid/<name>".
std::filesystem::path settingsPath(MossGridSettingsFolder folder, std::string_view name);

// Replaces a file's contents so that no one but its owner can read it at any moment: the folder
// is made owner-only when missing, the new contents go to a temporary file created 0600 beside
// it, which is then renamed over the old one. A failure leaves the old file as it was.
MossGridStatus writeOwnerOnly(const std::filesystem::path& file, std::string_view contents);

// A file's whole text; absent when there is no file.
MossGridResult<std::optional<std::string>> readSettingsText(const std::filesystem::path& file);

// Observing a settings file ends when this is destroyed; it may outlive the file.
class MossGridSettingsSubscription {
public:
    MossGridSettingsSubscription() = default;
    MossGridSettingsSubscription(MossGridSettingsSubscription&& other) noexcept;
    MossGridSettingsSubscription& operator=(MossGridSettingsSubscription&& other) noexcept;
    MossGridSettingsSubscription(const MossGridSettingsSubscription&) = delete;
    MossGridSettingsSubscription& operator=(const MossGridSettingsSubscription&) = delete;
    ~MossGridSettingsSubscription();

    void reset();
    explicit operator bool() const { return !observers_.expired(); }

private:
    friend class MossGridSettingsFile;
    struct Observers;
    MossGridSettingsSubscription(std::weak_ptr<Observers> observers, std::uint64_t id)
        : observers_(std::move(observers)), id_(id) {}

    std::weak_ptr<Observers> observers_;
    std::uint64_t id_ = 0;
};

// One settings key file, held in memory: loaded once, read and changed through typed entries,
// saved as a whole with writeOwnerOnly. Whoever observes it hears of every change of a value, so
// that one change reaches every window that shows it. Main thread only.
class MossGridSettingsFile {
public:
    // Told of the group and key of a value that changed.
    using Observer = std::function<void(std::string_view group, std::string_view key)>;

    // Empty until load(). `formerPath` is where an earlier release kept the same file.
    explicit MossGridSettingsFile(std::filesystem::path path, std::optional<std::filesystem::path> formerPath = {});

    // Reads the file. A missing file reads as empty; an unreadable or damaged one reads as empty
    // too, with the error to report. When the file is missing and the former one is there, the
    // former one is moved to the new place (owner-only) and read; if the move fails, its values
    // are still read and the move is tried again at the next load.
    MossGridStatus load();
    // Writes every entry, atomically and owner-only. The values stay in memory either way.
    MossGridStatus save() const;

    bool contains(std::string_view group, std::string_view key) const;
    // Absent when the entry is missing or not of the type asked for.
    std::optional<bool> boolean(std::string_view group, std::string_view key) const;
    std::optional<int> integer(std::string_view group, std::string_view key) const;
    std::optional<double> number(std::string_view group, std::string_view key) const;
    std::optional<std::string> text(std::string_view group, std::string_view key) const;

    // Each tells the observers when the value written differs from the one there.
    void setBoolean(std::string_view group, std::string_view key, bool value);
    void setInteger(std::string_view group, std::string_view key, int value);
    void setNumber(std::string_view group, std::string_view key, double value);
    void setText(std::string_view group, std::string_view key, std::string_view value);

    // For the toolkit's own key-file readers and writers (print settings). Changes made through
    // it are saved but not announced.
    GKeyFile* keyFile() const { return keys_.get(); }

    [[nodiscard]] MossGridSettingsSubscription observe(Observer observer);

    const std::filesystem::path& path() const { return path_; }

private:
    using KeyFile = MossGridHandle<GKeyFile, g_key_file_unref>;
    using Observers = MossGridSettingsSubscription::Observers;

    // Writes the raw value and tells the observers if it changed.
    void setRaw(std::string_view group, std::string_view key, const char* value);
    void notify(std::string_view group, std::string_view key) const;
    std::optional<std::string> loadText();

    std::filesystem::path path_;
    std::optional<std::filesystem::path> formerPath_;
    KeyFile keys_;
    std::shared_ptr<Observers> observers_;
};

} // namespace mossgrid
