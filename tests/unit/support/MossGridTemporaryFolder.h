#pragma once

#include <glib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mossgrid::test {

// A fresh folder per test under the system's temporary folder, removed afterwards with all it
// holds, even when a test took away the owner's rights on it.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "mossgrid") {
        const std::string pattern = prefix + "-XXXXXX";
        char* made = g_dir_make_tmp(pattern.c_str(), nullptr);
        if (!made) throw std::runtime_error("cannot make a temporary folder");
        path_ = made;
        g_free(made);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace mossgrid::test
