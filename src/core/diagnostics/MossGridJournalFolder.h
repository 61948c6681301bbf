#pragma once

#include "support/MossGridError.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mossgrid {

// The details that the journal's own errors carry after the lead-in sentence.
namespace MossGridJournalDetails {
inline constexpr std::string_view errorDomain = "fr.mossgrid.diagnostics";
inline constexpr long errorCode = 1;
inline constexpr std::string_view leadIn = "Le journal de diagnostic ne peut pas être lu ou enregistré. ";
inline constexpr std::string_view folderUnavailable = "Dossier de journal indisponible.";
inline constexpr std::string_view folderNotLocal = "Le dossier de journal n’est pas un dossier local valide.";
inline constexpr std::string_view fileNotCreated = "Impossible de créer le fichier de journal.";
inline constexpr std::string_view fileNotLocal = "Un fichier de journal n’est pas un fichier local valide.";
inline constexpr std::string_view fileTooLarge = "Un fichier de journal dépasse la taille autorisée.";
} // namespace MossGridJournalDetails

// A journal error: the lead-in sentence and the detail, or the detail alone when it already
// begins with that sentence, so the sentence never stands twice.
MossGridError mossGridJournalError(std::string_view detail);

// A file-system failure as the platform words it, after what the journal was doing.
MossGridError mossGridFileError(int number, std::string_view action);

// An open file descriptor, closed when the handle goes; a failed close is of no interest here.
class MossGridFileDescriptor {
public:
    MossGridFileDescriptor() = default;
    explicit MossGridFileDescriptor(int descriptor) : descriptor_(descriptor) {}
    MossGridFileDescriptor(MossGridFileDescriptor&& other) noexcept;
    MossGridFileDescriptor& operator=(MossGridFileDescriptor&& other) noexcept;
    MossGridFileDescriptor(const MossGridFileDescriptor&) = delete;
    MossGridFileDescriptor& operator=(const MossGridFileDescriptor&) = delete;
    ~MossGridFileDescriptor();

    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }

    MossGridStatus writeAll(std::string_view bytes, std::string_view name) const;

private:
    int descriptor_ = -1;
};

// The journal folder, opened without following a final symbolic link. Every file operation
// goes through it by name and never follows a link at the file's own name either, so a link
// swapped in after a check is refused rather than followed.
class MossGridJournalFolder {
public:
    // Fails with the "not a valid local folder" error when the path is not a directory itself.
    static MossGridResult<MossGridJournalFolder> open(const std::filesystem::path& path);

    MossGridStatus restrictToOwner() const;

    // Whether something exists under the name, following links as an existence test does.
    bool exists(const std::string& name) const;
    // The item's own attributes, without following a link.
    MossGridResult<struct stat> attributes(const std::string& name) const;
    MossGridStatus makeOwnerOnly(const std::string& name) const;

    MossGridResult<MossGridFileDescriptor> openForAppending(const std::string& name) const;
    // Creates the file, owner-only before its first byte; fails if anything stands there.
    MossGridResult<MossGridFileDescriptor> createForAppending(const std::string& name) const;
    MossGridResult<std::string> readWhole(const std::string& name) const;
    // Replaces the file as a whole through an owner-only temporary file in the folder.
    MossGridStatus replaceWhole(const std::string& name, std::string_view bytes) const;

    MossGridStatus remove(const std::string& name) const;
    MossGridStatus move(const std::string& from, const std::string& to) const;
    // Every entry but "." and "..", hidden ones included.
    MossGridResult<std::vector<std::string>> entryNames() const;

private:
    explicit MossGridJournalFolder(MossGridFileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    MossGridResult<MossGridFileDescriptor> openRegular(const std::string& name, int flags) const;

    MossGridFileDescriptor descriptor_;
};

} // namespace mossgrid
