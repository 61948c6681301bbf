/*
 * Wraps descriptor-relative POSIX calls so that each journal file is reached through one directory
 * descriptor and by name, with O_NOFOLLOW or AT_SYMLINK_NOFOLLOW where the call allows it.
 * MossGridFileDescriptor owns one descriptor and closes it when destroyed or assigned over.
 * MossGridJournalFolder::open produces the folder, whose methods pass its descriptor to openat,
 * fstatat, renameat and unlinkat. Refused links and wrong file types come back as journal-domain
 * errors with the lead-in sentence; other failures come back as GLib file errors carrying the
 * platform's message. Writes either append to a file or replace it whole through a temporary file
 * and a rename.
 */
#include "diagnostics/MossGridJournalFolder.h"

#include <glib.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace mossgrid {
namespace {

constexpr mode_t ownerOnlyFolder = 0700;
constexpr mode_t ownerOnlyFile = 0600;

// ELOOP is what O_NOFOLLOW gives for a link at the final name. EOPNOTSUPP is what Linux's fchmodat
// gives for a link under AT_SYMLINK_NOFOLLOW. Both become "not a valid local file".
bool isLinkRefusal(int number) { return number == ELOOP || number == EOPNOTSUPP; }

std::string inGuillemets(std::string_view name) { return "« " + std::string(name) + " »"; }

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// Built from two random 32-bit numbers. replaceWhole opens it with O_EXCL, so a name that is
// already taken makes the call fail instead of writing over the existing file.
std::string temporaryName(const std::string& name) {
    // Hidden and not shaped like a journal file, so that a leftover is never taken for one.
    return "." + name + "." + std::to_string(g_random_int()) + std::to_string(g_random_int()) + ".tmp";
}

} // namespace

MossGridError mossGridJournalError(std::string_view detail) {
    std::string description(detail);
    // "Dossier de journal indisponible." gets the lead-in in front of it, while a detail that
    // already starts with the lead-in is kept as it is.
    if (!detail.starts_with(MossGridJournalDetails::leadIn)) description.insert(0, MossGridJournalDetails::leadIn);
    return MossGridError{std::string(MossGridJournalDetails::errorDomain),
                         MossGridJournalDetails::errorCode,
                         std::move(description),
                         {}};
}

// The domain is the G_FILE_ERROR quark's string and the code is mapped from errno. The message has
// the form "action : platform text".
MossGridError mossGridFileError(int number, std::string_view action) {
    return MossGridError{g_quark_to_string(G_FILE_ERROR),
                         g_file_error_from_errno(number),
                         std::string(action) + " : " + g_strerror(number),
                         {}};
}

// Leaves -1 in the source so that its destructor closes nothing.
MossGridFileDescriptor::MossGridFileDescriptor(MossGridFileDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

MossGridFileDescriptor& MossGridFileDescriptor::operator=(MossGridFileDescriptor&& other) noexcept {
    // Without this guard, a self-move would close the descriptor and then keep the closed number.
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

MossGridFileDescriptor::~MossGridFileDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

MossGridStatus MossGridFileDescriptor::writeAll(std::string_view bytes, std::string_view name) const {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked, so the loop resumes from the remainder. An
        // interrupted call is retried.
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return mossGridFileError(errno, "Impossible d’écrire dans " + inGuillemets(name));
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

MossGridResult<MossGridJournalFolder> MossGridJournalFolder::open(const std::filesystem::path& path) {
    // O_NOFOLLOW fails with ELOOP when the last path component is a link, and O_DIRECTORY fails
    // with ENOTDIR when it is not a directory. Links in earlier components are still followed.
    MossGridFileDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!descriptor) {
        if (errno == ELOOP || errno == ENOTDIR) return mossGridJournalError(MossGridJournalDetails::folderNotLocal);
        return mossGridFileError(errno, "Impossible d’ouvrir le dossier de journal");
    }
    return MossGridJournalFolder(std::move(descriptor));
}

MossGridStatus MossGridJournalFolder::restrictToOwner() const {
    // Acts through the descriptor, so it changes the folder that was opened even if its path has
    // since been renamed.
    if (::fchmod(descriptor_.get(), ownerOnlyFolder) != 0)
        return mossGridFileError(errno, "Impossible de modifier les autorisations du dossier de journal");
    return {};
}

bool MossGridJournalFolder::exists(const std::string& name) const {
    struct stat attributes {};
    // Flag 0 follows links, so a dangling link counts as absent.
    return ::fstatat(descriptor_.get(), name.c_str(), &attributes, 0) == 0;
}

MossGridResult<struct stat> MossGridJournalFolder::attributes(const std::string& name) const {
    struct stat attributes {};
    // A link is reported as the link itself, so S_ISLNK shows on its mode.
    if (::fstatat(descriptor_.get(), name.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0)
        return mossGridFileError(errno, "Impossible de lire les attributs de " + inGuillemets(name));
    return attributes;
}

MossGridStatus MossGridJournalFolder::makeOwnerOnly(const std::string& name) const {
    if (::fchmodat(descriptor_.get(), name.c_str(), ownerOnlyFile, AT_SYMLINK_NOFOLLOW) != 0) {
        if (isLinkRefusal(errno)) return mossGridJournalError(MossGridJournalDetails::fileNotLocal);
        return mossGridFileError(errno, "Impossible de modifier les autorisations de " + inGuillemets(name));
    }
    return {};
}

// The flags of the caller are widened with O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC. The fstat runs on
// the opened descriptor, not on the name, so the type check is made on the very object that will
// be used.
MossGridResult<MossGridFileDescriptor> MossGridJournalFolder::openRegular(const std::string& name, int flags) const {
    // Non-blocking, so that a pipe put in the file's place cannot hold the queue.
    MossGridFileDescriptor file(::openat(descriptor_.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (isLinkRefusal(errno)) return mossGridJournalError(MossGridJournalDetails::fileNotLocal);
        return mossGridFileError(errno, "Impossible d’ouvrir " + inGuillemets(name));
    }
    struct stat attributes {};
    if (::fstat(file.get(), &attributes) != 0)
        return mossGridFileError(errno, "Impossible d’ouvrir " + inGuillemets(name));
    // FIFOs, devices and sockets that were opened are refused as not local files.
    if (!S_ISREG(attributes.st_mode)) return mossGridJournalError(MossGridJournalDetails::fileNotLocal);
    return file;
}

MossGridResult<MossGridFileDescriptor> MossGridJournalFolder::openForAppending(const std::string& name) const {
    // With O_APPEND, every write lands at the current end of the file.
    return openRegular(name, O_WRONLY | O_APPEND);
}

MossGridResult<MossGridFileDescriptor> MossGridJournalFolder::createForAppending(const std::string& name) const {
    // O_EXCL with O_NOFOLLOW fails if anything stands at the name, a dangling link included. Every
    // failure, EEXIST among them, becomes fileNotCreated, and its errno is not kept.
    MossGridFileDescriptor file(::openat(descriptor_.get(), name.c_str(),
                                         O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                         ownerOnlyFile));
    // The creation mask may only take permissions away; the file is owner-only either way.
    if (!file || ::fchmod(file.get(), ownerOnlyFile) != 0)
        return mossGridJournalError(MossGridJournalDetails::fileNotCreated);
    return file;
}

MossGridResult<std::string> MossGridJournalFolder::readWhole(const std::string& name) const {
    // Goes through openRegular, so the same link and file-type refusals apply to reads.
    auto file = openRegular(name, O_RDONLY);
    if (!file) return file.error();
    struct stat attributes {};
    if (::fstat(file.value().get(), &attributes) != 0)
        return mossGridFileError(errno, "Impossible de lire " + inGuillemets(name));
    // Read into a buffer of the file's size, growing only if the file grew meanwhile.
    std::string contents(static_cast<size_t>(attributes.st_size) + 1, '\0');
    size_t filled = 0;
    while (true) {
        if (filled == contents.size()) contents.resize(contents.size() * 2);
        const ssize_t count = ::read(file.value().get(), contents.data() + filled, contents.size() - filled);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return mossGridFileError(errno, "Impossible de lire " + inGuillemets(name));
        }
        filled += static_cast<size_t>(count);
    }
    // Trims the unused tail, so the result holds exactly the bytes read.
    contents.resize(filled);
    return contents;
}

MossGridStatus MossGridJournalFolder::replaceWhole(const std::string& name, std::string_view bytes) const {
    const std::string temporary = temporaryName(name);
    {
        // This scope closes the temporary's descriptor before the rename, and it is the only place
        // that writes the new content.
        MossGridFileDescriptor file(::openat(descriptor_.get(), temporary.c_str(),
                                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnlyFile));
        if (!file) return mossGridFileError(errno, "Impossible de créer " + inGuillemets(temporary));
        auto written = file.writeAll(bytes, temporary);
        // The mode is fixed only after a successful write. Either failure unlinks the temporary,
        // so no partial file is left behind.
        if (written && ::fchmod(file.get(), ownerOnlyFile) != 0)
            written =
                mossGridFileError(errno, "Impossible de modifier les autorisations de " + inGuillemets(temporary));
        if (!written) {
            ::unlinkat(descriptor_.get(), temporary.c_str(), 0);
            return written;
        }
    }
    // renameat puts the new file in place in one step, so a reader sees either the old content or
    // the new one, whole.
    if (::renameat(descriptor_.get(), temporary.c_str(), descriptor_.get(), name.c_str()) != 0) {
        // Saved before unlinkat, which can overwrite errno.
        const int number = errno;
        ::unlinkat(descriptor_.get(), temporary.c_str(), 0);
        return mossGridFileError(number, "Impossible de remplacer " + inGuillemets(name));
    }
    return {};
}

MossGridStatus MossGridJournalFolder::remove(const std::string& name) const {
    // Flag 0 removes a link itself, not what it points to. Directories are refused.
    if (::unlinkat(descriptor_.get(), name.c_str(), 0) != 0)
        return mossGridFileError(errno, "Impossible de supprimer " + inGuillemets(name));
    return {};
}

MossGridStatus MossGridJournalFolder::move(const std::string& from, const std::string& to) const {
    // Following POSIX, an existing entry named to is replaced.
    if (::renameat(descriptor_.get(), from.c_str(), descriptor_.get(), to.c_str()) != 0)
        return mossGridFileError(errno, "Impossible de renommer " + inGuillemets(from) + " en " + inGuillemets(to));
    return {};
}

MossGridResult<std::vector<std::string>> MossGridJournalFolder::entryNames() const {
    // A descriptor of its own, so that listing does not move the folder's read position.
    const int listed = ::openat(descriptor_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return mossGridFileError(errno, "Impossible de lister le dossier de journal");
    // On success the DIR owns listed, and closedir will close it. On failure the descriptor is
    // still the caller's, so it is closed here by hand.
    Directory directory(::fdopendir(listed));
    if (!directory) {
        const int number = errno;
        ::close(listed);
        return mossGridFileError(number, "Impossible de lister le dossier de journal");
    }
    std::vector<std::string> names;
    while (true) {
        // readdir returns null both at the end and on error, so only a reset errno can tell the
        // two apart.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0) return mossGridFileError(errno, "Impossible de lister le dossier de journal");
            return names;
        }
        const std::string_view name = entry->d_name;
        // Names come in readdir's order, unsorted.
        if (name != "." && name != "..") names.emplace_back(name);
    }
}

} // namespace mossgrid
