/*
 * Wraps a read-only descriptor of a downloaded update file. open checks that the path is a regular
 * file and records its size, and readInPieces passes its content in 64 KiB pieces to a callback,
 * which verification uses to hash the file in a single pass. The object owns the descriptor: it
 * closes it on destruction and hands it over on move.
 */
#include "updates/MossGridUpdateFile.h"

#include "updates/MossGridUpdaterError.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace mossgrid {
namespace {

constexpr std::size_t pieceBytes = 64 * 1024;

MossGridError unreadable(const std::filesystem::path& path, int number) {
    return updaterError(MossGridUpdaterErrorCode::unreadableFile,
                        "Impossible de lire le fichier « " + path.string() + " » : " + g_strerror(number) + ".");
}

} // namespace

MossGridResult<MossGridUpdateFile> MossGridUpdateFile::open(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of any child process.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return unreadable(path, errno);
    // The object is built before fstat so that its destructor closes the descriptor on both early
    // error returns below.
    MossGridUpdateFile file(path, descriptor, 0);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return unreadable(path, errno);
    if (!S_ISREG(status.st_mode))
        return updaterError(MossGridUpdaterErrorCode::unreadableFile,
                            "« " + path.string() + " » n’est pas un fichier ordinaire.");
    file.size_ = static_cast<std::uint64_t>(status.st_size);
    return file;
}

MossGridUpdateFile::MossGridUpdateFile(MossGridUpdateFile&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

MossGridUpdateFile::~MossGridUpdateFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

MossGridResult<void> MossGridUpdateFile::readInPieces(const std::function<void(std::span<const unsigned char>)>& piece,
                                                      std::stop_token stop) const {
    std::vector<unsigned char> buffer(pieceBytes);
    off_t offset = 0;
    while (true) {
        // The stop request is checked before each piece, so a stop takes effect within one piece
        // of reading.
        if (stop.stop_requested()) return stoppedByUser();
        // pread reads at an explicit offset and leaves the file position alone, which lets this
        // const method read without changing shared state.
        const ssize_t count = ::pread(descriptor_, buffer.data(), buffer.size(), offset);
        if (count == 0) return {};
        if (count < 0) {
            // A read interrupted by a signal is retried at the same offset.
            if (errno == EINTR) continue;
            return unreadable(path_, errno);
        }
        piece(std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(count)));
        offset += count;
    }
}

} // namespace mossgrid
