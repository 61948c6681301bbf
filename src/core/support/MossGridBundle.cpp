#include "support/MossGridBundle.h"

#include "MossGridBuildConfig.h"
#include "support/MossGridGLib.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>

extern "C" GResource* mossgrid_get_resource(void);

namespace mossgrid {
namespace {

constexpr std::string_view resourcePrefix = "/fr/mossgrid/MossGrid/";

std::optional<std::string> nonEmpty(const char* text) {
    return text && *text ? std::optional<std::string>(text) : std::nullopt;
}

bool isDottedVersion(std::string_view text) {
    if (text.empty() || text.size() > 32 || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        if (character == '.' && text[index - 1] == '.') return false;
        if (character != '.' && !std::isdigit(static_cast<unsigned char>(character))) return false;
    }
    return true;
}

// An installed copy (the package under its prefix, a portable folder) carries its version in
// "share/mossgrid/version" beside its executable's folder; that file, not the compiled-in
// value, says which release this copy is. A build run from its build tree has no such file.
std::optional<std::string> installedVersion() {
    std::error_code failure;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) return std::nullopt;
    std::ifstream file(executable.parent_path().parent_path() / "share" / "mossgrid" / "version");
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    if (!isDottedVersion(line)) return std::nullopt;
    return line;
}

class MossGridMainBundle final : public MossGridBundle {
public:
    std::optional<std::string> shortVersion() const override {
        // Read once: the package manager may replace the file under a running copy, which
        // stays the version it started as.
        static const std::optional<std::string> installed = installedVersion();
        return installed ? installed : nonEmpty(build::shortVersion);
    }
    std::optional<std::string> buildVersion() const override { return nonEmpty(build::buildNumber); }

    std::optional<std::string> resourceText(std::string_view name, std::string_view extension) const override {
        static std::once_flag registered;
        std::call_once(registered, [] { g_resources_register(mossgrid_get_resource()); });
        std::string path(resourcePrefix);
        path.append(name).append(".").append(extension);
        MossGridBytes bytes(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
        if (!bytes) return std::nullopt;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        if (!g_utf8_validate_len(data, size, nullptr)) return std::nullopt;
        return std::string(data, size);
    }
};

} // namespace

const MossGridBundle& MossGridBundle::main() {
    static const MossGridMainBundle bundle;
    return bundle;
}

} // namespace mossgrid
