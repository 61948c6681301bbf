// Unpacking of the portable release tarball. The tarball is verified before it gets here, but
// the checks do not trust it: a signing key can leak, and the unpacking runs with the user's
// rights over the user's files.
#include "updates/MossGridUpdateArtefact.h"

#include "support/MossGridGLib.h"
#include "updates/MossGridUpdaterError.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

using ArchiveReader = std::unique_ptr<archive, decltype([](archive* reader) { archive_read_free(reader); })>;
using ArchiveWriter = std::unique_ptr<archive, decltype([](archive* writer) { archive_write_free(writer); })>;
using Components = std::vector<std::string>;

// This is the block size libarchive reads from the file at a time: 64 KiB.
constexpr std::size_t readBlockBytes = 64 * 1024;

MossGridError unsafe(const std::string& entry, const std::string& why) {
    return updaterError(MossGridUpdaterErrorCode::unsafeArchive,
                        "L’archive de la mise à jour est refusée : l’entrée « " + entry + " » " + why + ".");
}

// `handle` is null for failures that do not come from libarchive, and then no reason is appended.
MossGridError failed(archive* handle, const std::string& what) {
    const char* reason = handle ? archive_error_string(handle) : nullptr;
    return updaterError(MossGridUpdaterErrorCode::unpackingFailed,
                        "Impossible de décompresser la mise à jour : " + what +
                            (reason ? std::string(" (") + reason + ")" : "") + ".");
}

// Joins at most `count` leading parts with '/'. Example: {"bin", "lib", "x"} with count 2 gives
// "bin/lib". Both passes key their sets with this form.
std::string joined(const Components& components, std::size_t count) {
    std::string result;
    for (std::size_t index = 0; index < count && index < components.size(); ++index) {
        if (index) result += '/';
        result += components[index];
    }
    return result;
}

std::string joined(const Components& components) { return joined(components, components.size()); }

// The parts of a name written in the archive: never absolute, never "..".
std::optional<Components> nameComponents(std::string_view name) {
    // Empty parts and "." are dropped, so "app//./bin/" gives {"app", "bin"}. A name made only of
    // them, such as "./", has no parts and is refused.
    if (name.empty() || name.front() == '/') return std::nullopt;
    Components components;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const auto part = name.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") components.emplace_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    if (components.empty()) return std::nullopt;
    return components;
}

// What the first pass learns: the top folder, and every symbolic link, so that the second pass
// can refuse a path that goes through a link, whichever comes first in the archive.
struct ArchiveOutline {
    std::string top;
    std::set<std::string> symlinks;
};

// Where an entry lands: its path under the top folder, which is stripped.
MossGridResult<Components> placedName(const char* name, ArchiveOutline& outline, bool learning) {
    const std::string written = name ? name : "";
    if (!name) return unsafe("?", "a un nom illisible");
    if (written.starts_with('/')) return unsafe(written, "a un chemin absolu");
    auto components = nameComponents(written);
    if (!components) return unsafe(written, "remonte hors du dossier (« .. ») ou n’a pas de nom");
    // In the first pass, the first entry's leading part becomes the top folder. Every entry in
    // both passes must start with it, and it is then removed. Example: top "app", so "app/bin/app"
    // gives {"bin", "app"} and "app/" gives {}.
    if (outline.top.empty() && learning) outline.top = components->front();
    if (components->front() != outline.top) return unsafe(written, "n’est pas dans le dossier de l’application");
    components->erase(components->begin());
    return *components;
}

// Tests the prefixes of length 1 to `prefixCount`. check passes size − 1, so the entry itself may
// be a link but none of its parent folders may be. Example: {"lib", "a", "b"} tests "lib" and
// "lib/a".
bool crossesSymlink(const Components& components, std::size_t prefixCount, const std::set<std::string>& symlinks) {
    for (std::size_t count = 1; count <= prefixCount; ++count)
        if (symlinks.contains(joined(components, count))) return true;
    return false;
}

// A link's target, read from the link's folder, must stay inside and go through no other link.
bool symlinkStaysInside(const Components& link, std::string_view target, const std::set<std::string>& symlinks) {
    // Example: the link {"lib", "x.so"} with target "../bin/app" starts from {"lib"} and resolves
    // to {"bin", "app"}, so it stays inside. "../../x" pops past the top and fails, and so does an
    // absolute or empty target.
    if (target.empty() || target.front() == '/') return false;
    Components resolved(link.begin(), link.end() - 1);
    while (!target.empty()) {
        const auto slash = target.find('/');
        const auto part = target.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (part == "..") {
            if (resolved.empty()) return false;
            resolved.pop_back();
        } else if (!part.empty() && part != ".") {
            resolved.emplace_back(part);
        }
        // Whatever the link stands for, the walk would follow it: only the last part may be one.
        if (!last && !resolved.empty() && symlinks.contains(joined(resolved))) return false;
        if (last) break;
        target.remove_prefix(slash + 1);
    }
    return true;
}

// Only what a release is made of: a tar archive compressed with zstd.
MossGridResult<ArchiveReader> openReader(const std::filesystem::path& file) {
    // Only the zstd filter and the tar format are enabled, so libarchive refuses any other
    // compression or format.
    ArchiveReader reader(archive_read_new());
    if (!reader) return failed(nullptr, "mémoire insuffisante");
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), file.c_str(), readBlockBytes) != ARCHIVE_OK)
        return failed(reader.get(), "l’archive ne s’ouvre pas");
    return reader;
}

MossGridResult<ArchiveOutline> outlineOf(const std::filesystem::path& file, std::stop_token stop) {
    auto opened = openReader(file);
    if (!opened) return opened.error();
    ArchiveReader reader = std::move(opened).value();
    ArchiveOutline outline;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    // Only the headers are read here, since the data is skipped by the next header call. Every
    // name is checked in this pass, so a bad name fails before anything is written.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (stop.stop_requested()) return stoppedByUser();
        const auto placed = placedName(archive_entry_pathname(entry), outline, true);
        if (!placed) return placed.error();
        if (archive_entry_filetype(entry) == AE_IFLNK) outline.symlinks.insert(joined(placed.value()));
    }
    if (status != ARCHIVE_EOF) return failed(reader.get(), "l’archive est illisible");
    // An archive with no entries leaves `top` empty.
    if (outline.top.empty()) return failed(nullptr, "l’archive est vide");
    return outline;
}

// Every rule an entry must follow before it is written.
class EntryChecks {
public:
    // The outline is fixed from the first pass. Later calls to placedName pass `learning` as
    // false, so `top` is never changed here.
    explicit EntryChecks(ArchiveOutline outline) : outline_(std::move(outline)) {}

    // The entry's path under the destination, or none for the top folder itself.
    MossGridResult<std::optional<Components>> check(archive_entry* entry) {
        const auto placed = placedName(archive_entry_pathname(entry), outline_, false);
        if (!placed) return placed.error();
        const Components& components = placed.value();
        const std::string written = archive_entry_pathname(entry);
        const auto type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        // No parts left means the entry is the top folder itself. It must be a plain directory,
        // and it is not written because the destination already exists.
        if (components.empty()) {
            if (type != AE_IFDIR || hardlink) return unsafe(written, "remplace le dossier de l’application");
            return std::optional<Components>();
        }
        // Only the parent folders are tested; the last part may itself be a link.
        if (crossesSymlink(components, components.size() - 1, outline_.symlinks))
            return unsafe(written, "passe par un lien symbolique");
        // A second entry of one name would replace what the first wrote, after it was checked.
        const auto [earlier, first] = written_.emplace(joined(components), type == AE_IFDIR && !hardlink);
        // A repeated name passes only when both the earlier entry and this one are plain folders.
        // For example, "bin" as a folder twice passes, while a file twice, or a folder then a
        // file, is refused.
        if (!first && !(earlier->second && type == AE_IFDIR && !hardlink)) return unsafe(written, "apparaît deux fois");
        if (hardlink) {
            if (auto checked = checkHardlink(written, hardlink); !checked) return checked.error();
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // The crossing checks rely on the first pass's set of links, so a link missing from
            // that set is refused.
            if (!outline_.symlinks.contains(joined(components)))
                return unsafe(written, "est apparue pendant la décompression");
            if (!target || !symlinkStaysInside(components, target, outline_.symlinks))
                return unsafe(written, "est un lien qui pointe hors du dossier");
        } else if (type == AE_IFREG) {
            // Recorded so that a later hard link may name only a regular file that was written
            // before it.
            files_.insert(joined(components));
        } else if (type != AE_IFDIR) {
            return unsafe(written, "n’est ni un fichier, ni un dossier, ni un lien");
        }
        return std::optional<Components>(components);
    }

    // The hard link's target, under the destination.
    const Components& hardlinkTarget() const { return hardlinkTarget_; }

private:
    MossGridResult<void> checkHardlink(const std::string& written, const char* target) {
        // The target follows the same naming rules as an entry. An empty result would be the top
        // folder.
        const auto placed = placedName(target, outline_, false);
        if (!placed || placed.value().empty())
            return unsafe(written, "est un lien physique qui pointe hors du dossier");
        // A hard link names a file written before it in the archive, never a link or a folder.
        if (!files_.contains(joined(placed.value())))
            return unsafe(written, "est un lien physique vers autre chose qu’un fichier de l’archive");
        // extract reads this value right after check returns for the same entry. The next hard
        // link overwrites it.
        hardlinkTarget_ = placed.value();
        return {};
    }

    ArchiveOutline outline_;
    std::set<std::string> files_;
    // Every name written so far, and whether it is a folder.
    std::map<std::string, bool> written_;
    Components hardlinkTarget_;
};

// Example: destination "/home/u/app.update" and {"bin", "app"} give "/home/u/app.update/bin/app".
std::string under(const std::filesystem::path& destination, const Components& components) {
    std::filesystem::path result = destination;
    for (const auto& component : components)
        result /= component;
    return result.string();
}

// Each block is written at the offset the reader reports for it. A stop request is honoured
// between blocks.
MossGridResult<void> copyData(archive* reader, archive* writer, std::stop_token stop) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status = ARCHIVE_OK;
    while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
        if (stop.stop_requested()) return stoppedByUser();
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return failed(writer, "un fichier ne peut pas être écrit");
    }
    if (status != ARCHIVE_EOF) return failed(reader, "l’archive est illisible");
    return {};
}

// This second pass reopens the file and checks each entry against the outline before anything of
// that entry reaches the disk.
MossGridResult<void> extract(const std::filesystem::path& file, const std::filesystem::path& destination,
                             ArchiveOutline outline, std::stop_token stop) {
    auto opened = openReader(file);
    if (!opened) return opened.error();
    ArchiveReader reader = std::move(opened).value();
    ArchiveWriter writer(archive_write_disk_new());
    if (!writer) return failed(nullptr, "mémoire insuffisante");
    // Names are handed over as absolute paths under the destination, after the checks above
    // refused every absolute name written in the archive; the writer's own checks refuse ".."
    // and any write through a link, and never replace what an earlier entry wrote.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    EntryChecks checks(std::move(outline));
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (stop.stop_requested()) return stoppedByUser();
        const auto placed = checks.check(entry);
        if (!placed) return placed.error();
        // The top folder entry yields no parts and is skipped.
        if (!placed.value()) continue;
        archive_entry_set_pathname(entry, under(destination, *placed.value()).c_str());
        // A hard link's target is rewritten the same way, so that both the link and its target
        // name paths under the destination.
        if (archive_entry_hardlink(entry))
            archive_entry_set_hardlink(entry, under(destination, checks.hardlinkTarget()).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return failed(writer.get(), "une entrée ne peut pas être écrite");
        // Entries of size zero have no data to copy.
        if (archive_entry_size(entry) > 0)
            if (auto copied = copyData(reader.get(), writer.get(), stop); !copied) return copied;
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return failed(writer.get(), "une entrée ne peut pas être terminée");
    }
    if (status != ARCHIVE_EOF) return failed(reader.get(), "l’archive est illisible");
    // Closing the writer applies what it held back until the end, such as folder times, so a
    // failure here still fails the unpacking.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return failed(writer.get(), "la décompression n’aboutit pas");
    return {};
}

// A Debian package is an ar archive whose member "control.tar[.gz|.xz|.zst]" holds "./control".
constexpr la_int64_t maximumControlBytes = 4 * 1024 * 1024;

MossGridError notAPackage(archive* handle, const std::string& why) {
    const char* reason = handle ? archive_error_string(handle) : nullptr;
    return updaterError(MossGridUpdaterErrorCode::versionMismatch,
                        "Le paquet téléchargé est illisible : " + why +
                            (reason ? std::string(" (") + reason + ")" : "") + ".");
}

// The current entry's content, when it is not larger than the limit.
std::optional<std::string> entryContent(archive* reader, archive_entry* entry) {
    // An unknown (negative) or oversized size is refused. The content is read in one call and must
    // come back whole, so a short read is refused.
    const la_int64_t size = archive_entry_size(entry);
    if (size < 0 || size > maximumControlBytes) return std::nullopt;
    std::string content(static_cast<std::size_t>(size), '\0');
    const la_ssize_t read = archive_read_data(reader, content.data(), content.size());
    if (read != size) return std::nullopt;
    return content;
}

// Returns the first field whose name matches case-insensitively and is followed directly by the
// colon. Continuation lines and lines without a colon are skipped. Example: "version:  1.2.3 \r"
// with name "Version" gives "1.2.3", while "Version-Extra: x" has its colon at 13, not 7, and is
// skipped.
std::optional<std::string> controlField(std::string_view control, std::string_view name) {
    while (!control.empty()) {
        const auto end = control.find('\n');
        const auto line = control.substr(0, end);
        control.remove_prefix(end == std::string_view::npos ? control.size() : end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || line.empty() || line.front() == ' ' || line.front() == '\t') continue;
        if (g_ascii_strncasecmp(line.data(), name.data(), name.size()) != 0 || colon != name.size()) continue;
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

MossGridResult<std::string> versionInControlArchive(const std::string& controlArchive) {
    // The control archive is already in memory. It may be uncompressed tar, or tar compressed with
    // gzip, xz or zstd.
    ArchiveReader reader(archive_read_new());
    if (!reader) return notAPackage(nullptr, "mémoire insuffisante");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), controlArchive.data(), controlArchive.size()) != ARCHIVE_OK)
        return notAPackage(reader.get(), "ses informations ne s’ouvrent pas");
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // Both the "./control" and "control" spellings are accepted. Every other entry is skipped.
        if (name != "./control" && name != "control") continue;
        const auto control = entryContent(reader.get(), entry);
        if (!control) return notAPackage(reader.get(), "son fichier « control » est illisible");
        auto version = controlField(*control, "Version");
        // An empty Version field counts as a missing one.
        if (!version || version->empty()) return notAPackage(nullptr, "il ne dit pas sa version");
        return std::move(*version);
    }
    return notAPackage(reader.get(), "il n’a pas de fichier « control »");
}

} // namespace

// Reads the package as an ar archive and stops at the first member whose name starts with
// "control.tar". Members before it, such as "debian-binary", are skipped unread.
MossGridResult<std::string> debianPackageVersion(const std::filesystem::path& package) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return notAPackage(nullptr, "mémoire insuffisante");
    archive_read_support_format_ar(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), readBlockBytes) != ARCHIVE_OK)
        return notAPackage(reader.get(), "ce n’est pas un paquet Debian");
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (!name.starts_with("control.tar")) continue;
        const auto controlArchive = entryContent(reader.get(), entry);
        if (!controlArchive) return notAPackage(reader.get(), "ses informations sont illisibles");
        return versionInControlArchive(*controlArchive);
    }
    return notAPackage(reader.get(), "ce n’est pas un paquet Debian");
}

MossGridResult<void> unpackReleaseArchive(const std::filesystem::path& archive,
                                          const std::filesystem::path& destination, std::stop_token stop) {
    // The destination's folder without links, so that the writer's refusal to go through a
    // link only ever concerns what the archive made.
    std::error_code error;
    const auto parent = std::filesystem::canonical(std::filesystem::absolute(destination, error).parent_path(), error);
    if (error) return failed(nullptr, "le dossier « " + destination.parent_path().string() + " » n’existe pas");
    const auto target = parent / destination.filename();
    // mkdir fails with EEXIST when the folder already exists, so leftover content is never merged
    // with the new version. The mode is further reduced by the umask.
    if (::mkdir(target.c_str(), 0755) != 0) {
        const int number = errno;
        return failed(nullptr, "le dossier « " + target.string() + " » ne peut pas être créé : " + g_strerror(number));
    }

    // The first pass runs to the end before any write, so links that appear late in the archive
    // are known when earlier entries are checked. A failure in either pass ends up in one result.
    auto unpacked = [&]() -> MossGridResult<void> {
        auto outline = outlineOf(archive, stop);
        if (!outline) return outline.error();
        return extract(archive, target, std::move(outline.value()), stop);
    }();
    // On any failure, a stop included, the partly written folder is removed. A failure to remove
    // it is ignored, and the original error is returned.
    if (!unpacked) std::filesystem::remove_all(target, error);
    return unpacked;
}

} // namespace mossgrid
