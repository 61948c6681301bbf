#pragma once

#include "support/MossGridError.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>

namespace mossgrid {

// A downloaded file opened for checking: a regular file reached without following a link at
// its own name, read from start to end in pieces so that its size never matters.
class MossGridUpdateFile {
public:
    static MossGridResult<MossGridUpdateFile> open(const std::filesystem::path& path);

    MossGridUpdateFile(MossGridUpdateFile&& other) noexcept;
    MossGridUpdateFile& operator=(MossGridUpdateFile&&) = delete;
    MossGridUpdateFile(const MossGridUpdateFile&) = delete;
    MossGridUpdateFile& operator=(const MossGridUpdateFile&) = delete;
    ~MossGridUpdateFile();

    std::uint64_t size() const { return size_; }
    // From the start, whatever was read before. A stop request ends it between pieces.
    MossGridResult<void> readInPieces(const std::function<void(std::span<const unsigned char>)>& piece,
                                      std::stop_token stop = {}) const;

private:
    MossGridUpdateFile(std::filesystem::path path, int descriptor, std::uint64_t size)
        : path_(std::move(path)), descriptor_(descriptor), size_(size) {}

    std::filesystem::path path_;
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace mossgrid
