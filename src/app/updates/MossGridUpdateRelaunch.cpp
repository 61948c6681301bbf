/*
 * Starts the new version of the application after an update and completes the handover in the
 * process it starts. rememberArguments stores the command line once at startup so that launch can
 * pass it on again. launch spawns the executable with a marker variable added to its environment.
 * At startup, finishAtStartup sees that marker and clears it, waits for the previous instance to
 * release its application id on the session bus, and for a portable install removes the previous
 * version's folder.
 */
#include "updates/MossGridUpdateRelaunch.h"

#include "support/MossGridGLib.h"
#include "support/MossGridScopedSource.h"
#include "updates/MossGridInstallLocation.h"
#include "updates/MossGridUpdaterError.h"

#include <cstdlib>
#include <memory>

namespace mossgrid::updateRelaunch {
namespace {

std::vector<std::string>& arguments() {
    // A function-local static, so the list exists from its first use regardless of static
    // initialization order.
    static std::vector<std::string> kept;
    return kept;
}

void waitUntilNameIsFree(const char* applicationId) {
    GError* rawError = nullptr;
    MossGridObject<GDBusConnection> bus =
        MossGridObject<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    MossGridErrorHandle error(rawError);
    // Without a session bus there is no instance to hand over to.
    if (!bus) return;
    // The private context is pushed before the watch and the timeout are created, so both dispatch
    // there, and iterating it blocks here without running the application's other sources.
    MossGridMainContext context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    struct Wait {
        bool vanished = false;
        bool timedOut = false;
    } wait;
    const guint watch = g_bus_watch_name_on_connection(
        bus.get(), applicationId, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const char*, gpointer data) noexcept { static_cast<Wait*>(data)->vanished = true; }, &wait,
        nullptr);
    // The wait is bounded by previousInstanceTimeoutSeconds, after which startup goes on
    // regardless.
    ScopedSource timeout = ScopedSource::once(
        std::chrono::duration<double>(previousInstanceTimeoutSeconds), [&wait] { wait.timedOut = true; },
        context.get());
    while (!wait.vanished && !wait.timedOut)
        g_main_context_iteration(context.get(), TRUE);
    // The timeout and the watch end while the private context is still the thread default.
    timeout.reset();
    g_bus_unwatch_name(watch);
    if (wait.timedOut) g_warning("The previous instance of MossGrid did not end; this one may hand over to it");
    // Let the unwatch's pending work run before the context goes.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
}

} // namespace

std::filesystem::path stagingFolder(const std::filesystem::path& root) { return portableStagingFolder(root); }

std::filesystem::path previousFolder(const std::filesystem::path& root) { return portablePreviousFolder(root); }

// argv[0] is skipped; std::min gives an offset of 0 when argc is 0, so an empty argv stores
// nothing. For example, "mossgrid --x" keeps only "--x".
void rememberArguments(int argc, char** argv) { arguments().assign(argv + std::min(argc, 1), argv + argc); }

const std::vector<std::string>& rememberedArguments() { return arguments(); }

MossGridResult<GPid> launch(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    // The argv pointers point into words, so words must stay alive until the spawn call; the
    // executable becomes argv[0] and must be a path, since no search flag is given.
    std::vector<std::string> words{executable.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    MossGridHandle<char*, g_strfreev> environment(g_get_environ());
    // g_environ_setenv consumes the array passed to it and returns a new one, hence release and
    // then reset; any existing value is overwritten with "1".
    environment.reset(g_environ_setenv(environment.release(), relaunchVariable, "1", TRUE));
    GPid pid = 0;
    GError* rawError = nullptr;
    const bool started = g_spawn_async(nullptr, argv.data(), environment.get(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                       nullptr, &pid, &rawError);
    MossGridErrorHandle error(rawError);
    if (!started)
        return updaterError(MossGridUpdaterErrorCode::relaunchFailed,
                            "La nouvelle version de MossGrid n’a pas pu démarrer : " + errorMessage(error.get()));
    // The child is not reaped by the spawn call, so this watch reaps it when it exits and closes
    // its pid.
    g_child_watch_add(
        pid, [](GPid child, gint, gpointer) noexcept { g_spawn_close_pid(child); }, nullptr);
    return pid;
}

void finishAtStartup(const char* applicationId) {
    // Without the variable this is an ordinary start, and nothing is waited for or removed.
    if (!g_getenv(relaunchVariable)) return;
    // Its own children are not relaunches.
    g_unsetenv(relaunchVariable);
    waitUntilNameIsFree(applicationId);
    std::error_code failure;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", failure);
    // If the running executable cannot be resolved, the previous folder stays where it is.
    if (failure) return;
    const auto location = MossGridInstallLocation::detect(executable);
    // Only portable installs keep a previous folder; any other kind stops here.
    if (location.kind != MossGridInstallKind::portable) return;
    const auto previous = previousFolder(location.root);
    // symlink_status does not follow a symlink, so a link in that place is not a directory and is
    // left alone; a status error also ends here.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(previous, failure))) return;
    std::filesystem::remove_all(previous, failure);
    // A removal failure is only logged, and startup carries on.
    if (failure)
        g_warning("The previous version's folder %s could not be removed: %s", previous.c_str(),
                  failure.message().c_str());
}

} // namespace mossgrid::updateRelaunch
