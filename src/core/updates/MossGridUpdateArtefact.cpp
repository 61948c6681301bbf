#include "updates/MossGridUpdateArtefact.h"

#include "support/MossGridGLib.h"
#include "updates/MossGridUpdaterError.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

constexpr std::size_t readChunkBytes = 64 * 1024;

MossGridError unreadable(const std::filesystem::path& file, int number) {
    return updaterError(MossGridUpdaterErrorCode::unreadableFile, "Impossible de lire le fichier téléchargé « " +
                                                                      file.string() + " » : " + g_strerror(number) +
                                                                      ".");
}

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }

private:
    int descriptor_;
};

MossGridResult<std::string> sha256Of(int descriptor, const std::filesystem::path& file) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> chunk(readChunkBytes);
    while (true) {
        const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return unreadable(file, errno);
        }
        crypto_hash_sha256_update(&state, chunk.data(), static_cast<unsigned long long>(count));
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

MossGridResult<void> checkSizeAndHash(const std::filesystem::path& file, const MossGridReleaseArtefact& artefact) {
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!descriptor) return unreadable(file, errno);
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0) return unreadable(file, errno);
    if (!S_ISREG(status.st_mode))
        return updaterError(MossGridUpdaterErrorCode::unreadableFile,
                            "Le fichier téléchargé n’est pas un fichier ordinaire.");
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size != artefact.size)
        return updaterError(MossGridUpdaterErrorCode::sizeMismatch,
                            "Le fichier téléchargé fait " + std::to_string(size) + " octets au lieu des " +
                                std::to_string(artefact.size) + " octets annoncés.");
    const auto digest = sha256Of(descriptor.get(), file);
    if (!digest) return digest.error();
    MossGridChars expected(g_ascii_strdown(artefact.sha256.c_str(), -1));
    if (digest.value() != expected.get())
        return updaterError(MossGridUpdaterErrorCode::hashMismatch,
                            "L’empreinte SHA-256 du fichier téléchargé (" + digest.value() +
                                ") ne correspond pas à celle annoncée (" + artefact.sha256 + ").");
    return {};
}

} // namespace

MossGridResult<void> verifyDownloadedArtefact(const std::filesystem::path& file,
                                              const MossGridReleaseArtefact& artefact,
                                              const MossGridMinisignPublicKey& key) {
    if (sodium_init() < 0)
        return updaterError(MossGridUpdaterErrorCode::signatureMismatch,
                            "La bibliothèque de chiffrement n’a pas démarré : le fichier ne peut pas être vérifié.");
    if (auto checked = checkSizeAndHash(file, artefact); !checked) return checked;
    return verifyMinisignSignature(key, artefact.minisign, file);
}

} // namespace mossgrid
