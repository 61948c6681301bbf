#include "MossGridWebKitEngine.h"

#include "MossGridAppPaths.h"
#include "browser/MossGridNavigationPolicy.h"
#include "engine/MossGridScriptMessageWire.h"
#include "support/MossGridGLib.h"

#include <cstdlib>

namespace mossgrid {
namespace {

constexpr const char* extensionFileName = "libmossgrid-webext.so";

bool holdsExtension(const std::string& directory) {
    MossGridChars path(g_build_filename(directory.c_str(), extensionFileName, nullptr));
    return g_file_test(path.get(), G_FILE_TEST_IS_REGULAR);
}

std::string executableDirectory() {
    MossGridChars executable(g_file_read_link("/proc/self/exe", nullptr));
    if (!executable) return {};
    MossGridChars directory(g_path_get_dirname(executable.get()));
    return directory.get();
}

std::string dataFolder(const char* base) {
    MossGridChars path(g_build_filename(base, "mossgrid", nullptr));
    return path.get();
}

} // namespace

MossGridWebKitEngine& MossGridWebKitEngine::shared() {
    // Lives until the process ends: web views may still be torn down during exit, after static
    // destructors would have run.
    static MossGridWebKitEngine* engine = new MossGridWebKitEngine();
    return *engine;
}

MossGridWebKitEngine::MossGridWebKitEngine() {
    context_ = webkit_web_context_new();
    const std::string extensions = extensionDirectory();
    webkit_web_context_set_web_process_extensions_directory(context_, extensions.c_str());
    // Under the web process sandbox a folder that is not exposed loads nothing, silently.
    webkit_web_context_add_path_to_sandbox(context_, extensions.c_str(), TRUE);
    g_signal_connect(context_, "initialize-web-process-extensions", G_CALLBACK(initializeExtensions), nullptr);

    const std::string data = dataFolder(g_get_user_data_dir());
    const std::string cache = dataFolder(g_get_user_cache_dir());
    networkSession_ = webkit_network_session_new(data.c_str(), cache.c_str());
}

void MossGridWebKitEngine::initializeExtensions(WebKitWebContext* context, gpointer) noexcept {
    // The same settings for every process, whenever it starts: a prewarmed process or one started
    // for another view must serve any view.
    const std::string serviceHost = MossGridNavigationPolicy::serviceHost();
    webkit_web_context_set_web_process_extensions_initialization_user_data(
        context, g_variant_new(wire::extensionSettingsType, serviceHost.c_str()));
}

std::string MossGridWebKitEngine::extensionDirectory() {
    if (const char* chosen = std::getenv("MOSSGRID_WEB_EXTENSIONS_DIR"); chosen && *chosen) return chosen;
    const std::string executable = executableDirectory();
    const std::string buildTree = paths::buildDirectory;
    if (!executable.empty() && executable.rfind(buildTree + "/", 0) == 0 &&
        holdsExtension(paths::buildWebExtensionsDirectory))
        return paths::buildWebExtensionsDirectory;
    if (!executable.empty()) {
        MossGridChars besideInstalled(
            g_build_filename(executable.c_str(), "..", paths::relativeWebExtensionsDirectory, nullptr));
        MossGridChars canonical(g_canonicalize_filename(besideInstalled.get(), nullptr));
        if (holdsExtension(canonical.get())) return canonical.get();
    }
    return paths::installedWebExtensionsDirectory;
}

} // namespace mossgrid
