// Times the credential store's operations on the real Secret Service with a full list of 50
// accounts. Each repetition is a single call, so the reported median is the median call.
#include "credentials/MossGridCredentialStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

// Its own service name, so that running it on a desktop never touches the application's item.
constexpr const char* benchService = "fr.mossgrid.bench.credentials";
constexpr int calls = 101;

MossGridCredentialStore& benchStore() {
    static MossGridCredentialStore store(benchService);
    return store;
}

MossGridSavedCredentials account(std::size_t index) {
    // Realistic sizes: an e-mail address and a 24-character password.
    return {"utilisateur." + std::to_string(index) + "@entreprise-exemple.fr",
            "Mot-de-passe-" + std::to_string(100000000000 + index)};
}

void fail(const char* what) {
    std::fprintf(stderr,
                 "mossgrid_credentials_bench: %s failed; is a Secret Service running? "
                 "Run it under scripts/with-keyring.sh\n",
                 what);
    std::exit(1);
}

// Leaves exactly the 50 accounts stored, the last one saved first.
void fillStore() {
    auto& store = benchStore();
    if (!store.forget().ok()) fail("forget()");
    for (std::size_t index = 0; index < MossGridCredentialStore::maximumAccounts; ++index)
        if (!store.save(account(index)).ok()) fail("save");
}

void accounts(benchmark::State& state) {
    for (auto _ : state) {
        auto read = benchStore().accounts();
        if (!read.ok() || read.value().size() != MossGridCredentialStore::maximumAccounts) fail("accounts()");
        benchmark::DoNotOptimize(read);
    }
}

void load(benchmark::State& state) {
    std::size_t index = 0;
    for (auto _ : state) {
        auto loaded = benchStore().load(account(index++ % MossGridCredentialStore::maximumAccounts).username);
        if (!loaded.ok() || !loaded.value()) fail("load(username:)");
        benchmark::DoNotOptimize(loaded);
    }
}

// Saves a stored username again: the list stays at 50 and the account moves first.
void save(benchmark::State& state) {
    std::size_t index = 0;
    for (auto _ : state) {
        if (!benchStore().save(account(index++ % MossGridCredentialStore::maximumAccounts)).ok()) fail("save");
    }
}

// Forgets one of the 50 accounts; it is saved back outside the timing.
void forgetUsername(benchmark::State& state) {
    std::size_t index = 0;
    for (auto _ : state) {
        const auto forgotten = account(index++ % MossGridCredentialStore::maximumAccounts);
        if (!benchStore().forget(forgotten.username).ok()) fail("forget(username:)");
        state.PauseTiming();
        if (!benchStore().save(forgotten).ok()) fail("save");
        state.ResumeTiming();
    }
}

void registerAll() {
    const auto configure = [](benchmark::internal::Benchmark* bench) {
        bench->Iterations(1)->Repetitions(calls)->ReportAggregatesOnly(true)->UseRealTime()->Unit(
            benchmark::kMillisecond);
    };
    configure(benchmark::RegisterBenchmark("accounts()", accounts));
    configure(benchmark::RegisterBenchmark("load(username:)", load));
    configure(benchmark::RegisterBenchmark("save", save));
    configure(benchmark::RegisterBenchmark("forget(username:)", forgetUsername));
}

} // namespace
} // namespace mossgrid

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    mossgrid::fillStore();
    mossgrid::registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool cleared = mossgrid::benchStore().forget().ok();
    return cleared ? 0 : 1;
}
