#pragma once

#include "support/MossGridTemporaryFolder.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid::test {

inline void writeFile(const std::filesystem::path& file, const std::string& contents) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
    ASSERT_TRUE(out.good()) << file;
}

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a program and waits for it; false when it could not start or did not exit with 0.
inline bool runProgram(const std::vector<std::string>& arguments, std::string* errors = nullptr) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The output is read and dropped, so that it does not mix with the test's.
    char* standardOutput = nullptr;
    char* standardError = nullptr;
    int status = 0;
    GError* error = nullptr;
    const bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      &standardOutput, &standardError, &status, &error);
    if (errors) *errors = standardError ? standardError : (error ? error->message : "");
    g_free(standardOutput);
    g_free(standardError);
    if (error) g_error_free(error);
    return spawned && g_spawn_check_wait_status(status, nullptr);
}

} // namespace mossgrid::test
