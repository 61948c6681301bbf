/*
 * Builds one process-wide WebKit context and persistent network session the first time shared() is
 * called. It points the context at the web-process extension folder and hands each new web process
 * two things through context signals: the service host, and the remembered notification answer.
 * Spell checking is set either directly by configureSpellChecking or later by a low-priority idle
 * source that checkSpellingOnceAPageLoaded schedules. spellCheckingConfigured_ and that source
 * together keep it from being scheduled twice or overriding an explicit choice.
 */
#include "engine/MossGridWebKitEngine.h"

#include "MossGridAppPaths.h"
#include "browser/MossGridNavigationPolicy.h"
#include "browser/MossGridSpellChecking.h"
#include "engine/MossGridScriptMessageWire.h"
#include "support/MossGridGLib.h"
#include "support/MossGridStartupTrace.h"

#include <cstdlib>

namespace mossgrid {
namespace {

// A candidate folder counts only if this exact module file is in it.
constexpr const char* extensionFileName = "libmossgrid-webext.so";

// True only when directory/libmossgrid-webext.so exists and is a regular file; a missing file or a
// folder of that name gives false.
bool holdsExtension(const std::string& directory) {
    MossGridChars path(g_build_filename(directory.c_str(), extensionFileName, nullptr));
    return g_file_test(path.get(), G_FILE_TEST_IS_REGULAR);
}

// Resolves the running executable through the /proc/self/exe link and returns its folder, or an
// empty string when the link cannot be read, which callers test before building paths from it.
std::string executableDirectory() {
    MossGridChars executable(g_file_read_link("/proc/self/exe", nullptr));
    if (!executable) return {};
    MossGridChars directory(g_path_get_dirname(executable.get()));
    return directory.get();
}

// Appends "mossgrid" to an XDG base folder, so a data folder of ~/.local/share gives
// ~/.local/share/mossgrid.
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
    // The extension folder, its sandbox exposure and the initialization handler are all set while
    // the context is created, before any view built on it can start a web process.
    context_ = webkit_web_context_new();
    const std::string extensions = extensionDirectory();
    webkit_web_context_set_web_process_extensions_directory(context_, extensions.c_str());
    // Under the web process sandbox a folder that is not exposed loads nothing, silently.
    webkit_web_context_add_path_to_sandbox(context_, extensions.c_str(), TRUE);
    // initializeExtensions ignores its user data, so none is passed.
    g_signal_connect(context_, "initialize-web-process-extensions", G_CALLBACK(initializeExtensions), nullptr);

    const std::string data = dataFolder(g_get_user_data_dir());
    const std::string cache = dataFolder(g_get_user_cache_dir());
    // Both folders lie under the user's XDG directories, so cookies and cached data outlive the
    // process.
    networkSession_ = webkit_network_session_new(data.c_str(), cache.c_str());
    markStartup("engine");
    // The saved answer is read once here and may be absent, in which case applyNotificationAnswer
    // lists nothing; later answers arrive through rememberNotificationAnswer.
    notificationAnswer_ =
        MossGridNotificationPermissions::standard().answerFor(MossGridNotificationPolicy::serviceOrigin());
    // Passing this is sound because shared() never deletes the engine, so the pointer stays valid
    // for every emission.
    g_signal_connect(context_, "initialize-notification-permissions", G_CALLBACK(initializeNotificationPermissions),
                     this);
}

// Copies GLib's locale names, such as fr_FR.UTF-8, fr_FR, fr and C, up to the list's null
// terminator, and lets mossGridSpellCheckingLanguages turn them into dictionary names.
std::vector<std::string> MossGridWebKitEngine::localeSpellCheckingLanguages() {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name)
        names.emplace_back(*name);
    return mossGridSpellCheckingLanguages(names);
}

std::vector<std::string> MossGridWebKitEngine::configureSpellChecking(const std::vector<std::string>& languages) {
    std::vector<const char*> tags;
    for (const auto& language : languages)
        tags.push_back(language.c_str());
    // WebKit reads the tags up to a null entry; the c_str pointers stay valid because languages
    // outlives this call.
    tags.push_back(nullptr);
    // Marking spelling configured and cancelling any pending idle start comes first, so a deferred
    // start cannot later replace an explicit choice.
    spellCheckingConfigured_ = true;
    spellCheckingStart_.reset();
    webkit_web_context_set_spell_checking_languages(context_, tags.data());
    // The engine keeps only the dictionaries that loaded.
    std::vector<std::string> loaded;
    // A null list from the context is treated as no dictionary at all.
    if (const char* const* inUse = webkit_web_context_get_spell_checking_languages(context_))
        for (; *inUse; ++inUse)
            loaded.emplace_back(*inUse);
    // Enabled only when at least one dictionary is in use; asking for fr and en with neither
    // installed leaves spell checking off and returns an empty list.
    webkit_web_context_set_spell_checking_enabled(context_, !loaded.empty());
    if (loaded.empty()) g_debug("Spell checking stays off: no dictionary for the user's languages is installed");
    return loaded;
}

void MossGridWebKitEngine::checkSpellingOnceAPageLoaded() {
    // Several pages finishing their load schedule at most one configuration, and none once
    // spelling has been configured.
    if (spellCheckingConfigured_ || spellCheckingStart_.active()) return;
    // When the main loop has nothing more urgent to do, the loaded page's drawing included.
    GSource* idle = g_idle_source_new();
    // G_PRIORITY_LOW ranks below the default priority that drawing and input events use.
    g_source_set_priority(idle, G_PRIORITY_LOW);
    // Keeping the source in spellCheckingStart_ lets configureSpellChecking cancel it; returning
    // false removes the source after its single run.
    spellCheckingStart_ = ScopedSource::attach(idle, [this] {
        configureSpellChecking(localeSpellCheckingLanguages());
        markStartup("spell checking");
        return false;
    });
}

void MossGridWebKitEngine::rememberNotificationAnswer(MossGridNotificationAnswer answer) {
    // Stored as well as applied, so web processes started later receive the same answer through
    // the initialize-notification-permissions signal.
    notificationAnswer_ = answer;
    applyNotificationAnswer();
}

void MossGridWebKitEngine::initializeNotificationPermissions(WebKitWebContext*, gpointer engine) noexcept {
    // The gpointer is the engine passed when the signal was connected in the constructor.
    static_cast<MossGridWebKitEngine*>(engine)->applyNotificationAnswer();
}

void MossGridWebKitEngine::applyNotificationAnswer() {
    // Pages of the service then know the answer without asking; no other origin is ever listed.
    if (!notificationAnswer_) return;
    const std::string origin = MossGridNotificationPolicy::serviceOrigin();
    WebKitSecurityOrigin* service = webkit_security_origin_new_for_uri(origin.c_str());
    GList* listed = g_list_append(nullptr, service);
    // The service origin goes into exactly one list: the allowed list when granted, the disallowed
    // list for any other answer.
    const bool granted = *notificationAnswer_ == MossGridNotificationAnswer::granted;
    webkit_web_context_initialize_notification_permissions(context_, granted ? listed : nullptr,
                                                           granted ? nullptr : listed);
    g_list_free(listed);
    webkit_security_origin_unref(service);
}

void MossGridWebKitEngine::initializeExtensions(WebKitWebContext* context, gpointer) noexcept {
    // The same settings for every process, whenever it starts: a prewarmed process or one started
    // for another view must serve any view.
    const std::string serviceHost = MossGridNavigationPolicy::serviceHost();
    // The settings variant carries only the service host, in the layout that
    // wire::extensionSettingsType describes.
    webkit_web_context_set_web_process_extensions_initialization_user_data(
        context, g_variant_new(wire::extensionSettingsType, serviceHost.c_str()));
}

std::string MossGridWebKitEngine::extensionDirectory() {
    // An empty MOSSGRID_WEB_EXTENSIONS_DIR is ignored rather than used.
    if (const char* chosen = std::getenv("MOSSGRID_WEB_EXTENSIONS_DIR"); chosen && *chosen) return chosen;
    const std::string executable = executableDirectory();
    const std::string buildTree = paths::buildDirectory;
    // rfind with position 0 tests for a prefix, and the trailing slash makes it a folder match:
    // with buildDirectory /src/build, /src/build/app matches but /src/build2/app does not.
    if (!executable.empty() && executable.rfind(buildTree + "/", 0) == 0 &&
        holdsExtension(paths::buildWebExtensionsDirectory))
        return paths::buildWebExtensionsDirectory;
    if (!executable.empty()) {
        // For an executable in <prefix>/bin this gives <prefix>/bin/../<relative folder>, which
        // canonicalizes to <prefix>/<relative folder>.
        MossGridChars besideInstalled(
            g_build_filename(executable.c_str(), "..", paths::relativeWebExtensionsDirectory, nullptr));
        MossGridChars canonical(g_canonicalize_filename(besideInstalled.get(), nullptr));
        if (holdsExtension(canonical.get())) return canonical.get();
    }
    // The install prefix is returned without checking that the module is there.
    return paths::installedWebExtensionsDirectory;
}

} // namespace mossgrid
