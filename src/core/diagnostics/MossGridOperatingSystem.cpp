/*
 * Builds a readable operating-system name from the os-release PRETTY_NAME and the uname kernel
 * release. The no-argument form reads both from the system and passes them to the two-argument
 * form, which only combines text. The result is computed once and cached in a function-local
 * static.
 */
#include "diagnostics/MossGridOperatingSystem.h"

#include "support/MossGridGLib.h"

#include <sys/utsname.h>

namespace mossgrid {
namespace {

// The first PRETTY_NAME line decides the result. If its value fails shell unquoting or UTF-8
// validation, the result is empty and no later line is tried.
std::string prettyName(std::string_view osRelease) {
    static constexpr std::string_view key = "PRETTY_NAME=";
    while (!osRelease.empty()) {
        const auto end = osRelease.find('\n');
        const auto line = osRelease.substr(0, end);
        if (line.starts_with(key)) {
            const std::string value(line.substr(key.size()));
            // Values follow shell quoting rules.
            MossGridChars unquoted(g_shell_unquote(value.c_str(), nullptr));
            if (!unquoted) return {};
            std::string name = unquoted.get();
            return g_utf8_validate(name.c_str(), -1, nullptr) ? name : std::string();
        }
        // A last line with no trailing newline ends the scan.
        if (end == std::string_view::npos) break;
        osRelease.remove_prefix(end + 1);
    }
    return {};
}

std::string readOsRelease() {
    // The first file that loads wins, even when it has no PRETTY_NAME.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        char* contents = nullptr;
        gsize length = 0;
        if (g_file_get_contents(path, &contents, &length, nullptr)) {
            MossGridChars owned(contents);
            return std::string(owned.get(), length);
        }
    }
    return {};
}

std::string kernelRelease() {
    utsname names{};
    if (uname(&names) != 0) return {};
    return names.release;
}

} // namespace

std::string mossGridOperatingSystemVersion(std::string_view osRelease, std::string_view kernelRelease) {
    std::string version = prettyName(osRelease);
    // "Linux" alone is used only when both parts are missing. For example, "Debian" with "6.1.0"
    // gives "Debian, Linux 6.1.0", and an empty name with "6.1.0" gives "Linux 6.1.0".
    if (kernelRelease.empty()) return version.empty() ? "Linux" : version;
    if (!version.empty()) version.append(", ");
    return version.append("Linux ").append(kernelRelease);
}

std::string mossGridOperatingSystemVersion() {
    static const std::string version = mossGridOperatingSystemVersion(readOsRelease(), kernelRelease());
    return version;
}

} // namespace mossgrid
