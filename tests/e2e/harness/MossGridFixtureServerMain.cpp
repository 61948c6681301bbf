// The fixture service on its own, for tests and benchmarks that run the real application:
//   mossgrid-fixture-server [FIXTURES_FOLDER...]
// It prints "ready" once it listens, one line per request served, and stops on SIGTERM or SIGINT.

#include "MossGridFixtureServer.h"

#include <glib-unix.h>

#include <cstdio>

namespace {

gboolean stop(gpointer loop) noexcept {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> folders;
    for (int index = 1; index < argc; ++index)
        folders.emplace_back(argv[index]);
    if (folders.empty()) folders.emplace_back(MOSSGRID_E2E_FIXTURES_DIR);

    mossgrid::e2e::MossGridFixtureServer server(folders);
    server.onServed = [](const mossgrid::e2e::MossGridFixtureRequest& request, int status) {
        std::printf("served %d %s %s%s %lld\n", status, request.method.c_str(), request.host.c_str(),
                    request.path.c_str(), static_cast<long long>(g_get_real_time()));
        std::fflush(stdout);
    };
    if (const auto started = server.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().description.c_str());
        return 1;
    }
    mossgrid::MossGridMainLoop loop(g_main_loop_new(nullptr, FALSE));
    g_unix_signal_add(SIGTERM, stop, loop.get());
    g_unix_signal_add(SIGINT, stop, loop.get());
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(loop.get());
    return 0;
}
