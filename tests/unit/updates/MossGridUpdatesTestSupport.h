/*
 * Test helpers for update tests: they write and read files, run external programs through GLib,
 * and build zstd-compressed pax tarballs from a list of entries. The builder functions fill an
 * Entry with a default mode for its kind, and writeTarball turns each entry, in order, into a
 * libarchive header plus data. Failures are reported through gtest assertions, so an ASSERT inside
 * a void helper ends only that helper and not the calling test.
 */
#pragma once

#include "support/MossGridTemporaryFolder.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid::test {

// Missing parent folders are created first, and an existing file is truncated.
inline void writeFile(const std::filesystem::path& file, const std::string& contents) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
    ASSERT_TRUE(out.good()) << file;
}

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file yields an empty string rather than an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a program and waits for it; false when it could not start or did not exit with 0.
inline bool runProgram(const std::vector<std::string>& arguments, std::string* errors = nullptr) {
    // argv points into the strings held by arguments, so arguments must stay alive until
    // g_spawn_sync returns; the trailing nullptr ends the list.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The output is read and dropped, so that it does not mix with the test's.
    char* standardOutput = nullptr;
    char* standardError = nullptr;
    int status = 0;
    GError* error = nullptr;
    // G_SPAWN_SEARCH_PATH lets arguments[0] be a bare program name that is looked up in PATH.
    const bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      &standardOutput, &standardError, &status, &error);
    // The child's stderr is preferred, then the GError message, and otherwise an empty string; it
    // is copied into errors before the buffers are freed below.
    if (errors) *errors = standardError ? standardError : (error ? error->message : "");
    g_free(standardOutput);
    g_free(standardError);
    if (error) g_error_free(error);
    // A child that exits nonzero or dies from a signal makes this false.
    return spawned && g_spawn_check_wait_status(status, nullptr);
}

// One entry of a tarball made for a test, written exactly as given, hostile names included.
struct Entry {
    // characterDevice and fifo have no builder function, so tests set kind directly.
    enum class Kind { file, folder, symlink, hardlink, characterDevice, fifo } kind;
    std::string name;
    std::string contents = {}; // the file's bytes, or the link's target
    mode_t mode = 0644;
};

inline Entry file(std::string name, std::string contents, mode_t mode = 0644) {
    return {Entry::Kind::file, std::move(name), std::move(contents), mode};
}
inline Entry folder(std::string name) { return {Entry::Kind::folder, std::move(name), {}, 0755}; }
inline Entry symlink(std::string name, std::string target) {
    return {Entry::Kind::symlink, std::move(name), std::move(target), 0777};
}
inline Entry hardlink(std::string name, std::string target) {
    return {Entry::Kind::hardlink, std::move(name), std::move(target), 0644};
}

inline void writeTarball(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    archive* writer = archive_write_new();
    ASSERT_EQ(archive_write_set_format_pax_restricted(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_add_filter_zstd(writer), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    for (const auto& entry : entries) {
        archive_entry* header = archive_entry_new();
        archive_entry_set_pathname(header, entry.name.c_str());
        archive_entry_set_perm(header, entry.mode);
        // A fixed mtime keeps the headers the same from run to run.
        archive_entry_set_mtime(header, 1765000000, 0);
        switch (entry.kind) {
        case Entry::Kind::file:
            archive_entry_set_filetype(header, AE_IFREG);
            archive_entry_set_size(header, static_cast<la_int64_t>(entry.contents.size()));
            break;
        case Entry::Kind::folder:
            archive_entry_set_filetype(header, AE_IFDIR);
            break;
        case Entry::Kind::symlink:
            archive_entry_set_filetype(header, AE_IFLNK);
            archive_entry_set_symlink(header, entry.contents.c_str());
            break;
        case Entry::Kind::hardlink:
            // A hardlink entry is typed as a regular file that names its target, and no data is
            // written for it.
            archive_entry_set_filetype(header, AE_IFREG);
            archive_entry_set_hardlink(header, entry.contents.c_str());
            break;
        case Entry::Kind::characterDevice:
            archive_entry_set_filetype(header, AE_IFCHR);
            archive_entry_set_rdev(header, makedev(1, 3));
            break;
        case Entry::Kind::fifo:
            archive_entry_set_filetype(header, AE_IFIFO);
            break;
        }
        // EXPECT instead of ASSERT lets a rejected header still be freed and the remaining entries
        // still be written.
        EXPECT_EQ(archive_write_header(writer, header), ARCHIVE_OK) << archive_error_string(writer);
        // Data is written only for file entries that have bytes, so header sizes and written
        // lengths agree.
        if (entry.kind == Entry::Kind::file && !entry.contents.empty()) {
            EXPECT_EQ(archive_write_data(writer, entry.contents.data(), entry.contents.size()),
                      static_cast<la_ssize_t>(entry.contents.size()));
        }
        archive_entry_free(header);
    }
    // Closing flushes the zstd stream, and the writer is freed even if closing failed.
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

} // namespace mossgrid::test
