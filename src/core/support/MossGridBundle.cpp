#include "support/MossGridBundle.h"

#include "MossGridBuildConfig.h"
#include "support/MossGridGLib.h"

#include <mutex>

extern "C" GResource* mossgrid_get_resource(void);

namespace mossgrid {
namespace {

constexpr std::string_view resourcePrefix = "/fr/mossgrid/MossGrid/";

std::optional<std::string> nonEmpty(const char* text) {
    return text && *text ? std::optional<std::string>(text) : std::nullopt;
}

class MossGridMainBundle final : public MossGridBundle {
public:
    std::optional<std::string> shortVersion() const override { return nonEmpty(build::shortVersion); }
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
