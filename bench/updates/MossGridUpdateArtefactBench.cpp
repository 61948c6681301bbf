// Figures for a downloaded release's checks: a 32 MiB artefact verified in one reading (SHA-256
// and the signature's BLAKE2b together), beside the same two hashes made in two readings, as the
// checks once did. Run in a release-like build (the test preset is RelWithDebInfo):
//   build/test/bench/updates/mossgrid_updates_bench
#include "updates/MossGridMinisign.h"
#include "updates/MossGridUpdateArtefact.h"
#include "updates/MossGridUpdateFile.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace mossgrid {
namespace {

// 32 MiB, 33554432 bytes: the size written, announced in the artefact and counted for each
// iteration in the throughput.
constexpr std::size_t artefactBytes = 32 * 1024 * 1024;
// Passed to the verification as the offered version; the trusted comment names the same version.
constexpr const char* version = "2.0.0";
constexpr const char* comment = "file:mossgrid-2.0.0-x86_64.tar.zst version:2.0.0";

// Encodes through GLib and frees GLib's allocation, returning a std::string.
std::string base64(const std::string& bytes) {
    char* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string text(encoded);
    g_free(encoded);
    return text;
}

// Takes the size explicitly, so zero bytes in keys and signatures are kept.
std::string asText(const unsigned char* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// A random artefact signed in minisign's pre-hashed form with a key made for the run.
struct SignedArtefact {
    std::filesystem::path folder;
    std::filesystem::path file;
    MossGridReleaseArtefact artefact;
    MossGridMinisignPublicKey key;

    SignedArtefact() {
        // sodium_init returns a negative value only on failure; no key or hash could then be made,
        // so the run ends.
        if (sodium_init() < 0) std::abort();
        char* made = g_dir_make_tmp("mossgrid-updates-bench-XXXXXX", nullptr);
        folder = made;
        g_free(made);
        file = folder / "mossgrid-2.0.0-x86_64.tar.zst";
        // Random contents, so each run verifies a different 32 MiB file.
        std::vector<unsigned char> contents(artefactBytes);
        randombytes_buf(contents.data(), contents.size());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(contents.data()), contents.size());

        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
        // The public half lands in the key the verifier is given; the secret half stays in this
        // constructor.
        crypto_sign_keypair(key.key.data(), secret.data());
        randombytes_buf(key.keyId.data(), key.keyId.size());
        // The pre-hashed form signs a BLAKE2b digest of the whole file at the largest output size,
        // not the file itself.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), contents.data(), contents.size(), nullptr, 0);
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret.data());
        // The global signature covers the file signature followed by the trusted comment, binding
        // the comment to that signature.
        const std::string signedComment = asText(signature.data(), signature.size()) + comment;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(signedComment.data()),
                             signedComment.size(), secret.data());

        std::array<unsigned char, crypto_hash_sha256_BYTES> sha256{};
        crypto_hash_sha256(sha256.data(), contents.data(), contents.size());
        // sodium_bin2hex writes a terminating zero, so the string has room for 2 * 32 + 1
        // characters and the terminator is dropped afterwards, leaving 64 hex digits.
        std::string hex(sha256.size() * 2 + 1, '\0');
        sodium_bin2hex(hex.data(), hex.size(), sha256.data(), sha256.size());
        hex.pop_back();
        // The signature text follows minisign's layout: an untrusted comment line, base64 of "ED",
        // the key id and the signature, the trusted comment line, then base64 of the global
        // signature.
        artefact = {
            "https://mossgrid.test/desktop/linux/mossgrid-2.0.0-x86_64.tar.zst", artefactBytes, hex,
            "untrusted comment: bench\n" +
                base64("ED" + asText(key.keyId.data(), key.keyId.size()) + asText(signature.data(), signature.size())) +
                "\ntrusted comment: " + comment + "\n" + base64(asText(global.data(), global.size())) + "\n"};
    }
    // Removes the temporary folder and its file; a failure to remove them is ignored.
    ~SignedArtefact() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Made on the first call and shared by both benchmarks, so writing, hashing and signing the file
// stay outside every timed loop.
const SignedArtefact& signedArtefact() {
    static const SignedArtefact made;
    return made;
}

// Each iteration runs the whole verification of the file on disk against the artefact's size, hash
// and signature.
void VerifyInOneReading(benchmark::State& state) {
    const auto& release = signedArtefact();
    for (auto _ : state) {
        const auto verified = verifyDownloadedArtefact(release.file, release.artefact, version, release.key);
        if (!verified) {
            // Skipping does not leave the loop.
            state.SkipWithError(verified.error().description.c_str());
            break;
        }
    }
    // Gives the library the bytes handled so it can report throughput: 10 iterations count
    // 335544320 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * artefactBytes));
}
BENCHMARK(VerifyInOneReading)->Unit(benchmark::kMillisecond);

// The same two hashes, one reading each.
void HashInTwoReadings(benchmark::State& state) {
    // Same file and key as VerifyInOneReading, so the two figures compare like with like.
    const auto& release = signedArtefact();
    for (auto _ : state) {
        // Opened inside the loop, so opening the file is timed as well.
        const auto file = MossGridUpdateFile::open(release.file);
        if (!file) {
            state.SkipWithError(file.error().description.c_str());
            break;
        }
        crypto_hash_sha256_state sha256;
        crypto_hash_sha256_init(&sha256);
        // The first reading feeds SHA-256 piece by piece.
        auto first = file.value().readInPieces([&](std::span<const unsigned char> piece) {
            crypto_hash_sha256_update(&sha256, piece.data(), piece.size());
        });
        crypto_generichash_state blake2b;
        crypto_generichash_init(&blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
        // The second reading of the same file feeds BLAKE2b at its largest output size.
        auto second = file.value().readInPieces([&](std::span<const unsigned char> piece) {
            crypto_generichash_update(&blake2b, piece.data(), piece.size());
        });
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&blake2b, digest.data(), digest.size());
        // Keeps the digest observable, so the hashing is not optimised away.
        benchmark::DoNotOptimize(digest);
        // Checked after both readings; either failure ends the benchmark with an error.
        if (!first || !second) {
            state.SkipWithError("unreadable");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * artefactBytes));
}
BENCHMARK(HashInTwoReadings)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace mossgrid

// Supplies main, which runs both registered benchmarks.
BENCHMARK_MAIN();
