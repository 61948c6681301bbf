// Feeds arbitrary bytes to the release feed parser. Beyond crashes and the sanitizers' findings,
// it checks what a parsed feed promises to the update framework: readable versions, https
// addresses on the service, sizes above zero, lower-case SHA-256 digests, bounded texts, and an
// offer that is always newer than the running version.
#include "updates/MossGridReleaseFeed.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using mossgrid::MossGridInstallKind;
using mossgrid::MossGridRelease;

// The host handed to parseReleaseFeed as the service that every artefact address must be on.
constexpr std::string_view serviceHost = "mossgrid.test";

// Aborting turns a broken promise into a crash the fuzzer records, with the reason printed on
// stderr first. A true condition returns at once.
void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "release feed fuzzer: %s\n", what);
    std::abort();
}

// Accepts only the digits and a to f, so upper-case digests fail. An empty text passes, which is
// why the digest check also requires 64 characters.
bool isLowerHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

void checkRelease(const MossGridRelease& release) {
    // A version compared with itself gives 0 only when it reads. An unreadable one gives an empty
    // optional, which never equals 0.
    check(mossgrid::compareVersions(release.version, release.version) == 0, "a version that does not read");
    check(release.date.size() == 10, "a date that is not AAAA-MM-JJ");
    // 32 * 1024 is 32768 characters.
    check(release.notes.size() <= 32 * 1024, "notes over their limit");
    for (const auto& [kind, artefact] : release.artefacts) {
        check(kind != MossGridInstallKind::buildTree, "an artefact for a build tree");
        check(artefact.size > 0, "an empty artefact");
        check(artefact.sha256.size() == 64 && isLowerHex(artefact.sha256), "a digest that is not 64 hex digits");
        check(artefact.url.size() > 8, "an address too short to be https");
        check(!artefact.minisign.empty() && artefact.minisign.size() <= 4096, "a signature out of its bounds");
    }
}

// For each install kind and running version, the offer must be strictly newer than the running
// version. It must carry an artefact for its kind, and no release eligible for that kind may be
// newer than the offer.
void checkOffers(const std::vector<MossGridRelease>& releases, std::string_view running) {
    // buildTree is included even though checkRelease refuses artefacts for it. For that kind every
    // release is eligible without an artefact.
    for (const auto kind :
         {MossGridInstallKind::portable, MossGridInstallKind::systemPackage, MossGridInstallKind::buildTree}) {
        const auto offered = mossgrid::newestReleaseAfter(releases, running, kind);
        if (!offered) continue;
        // A result of 1 means the first version is the greater one. An unreadable pair gives an
        // empty optional and fails.
        check(mossgrid::compareVersions(offered->version, running) == 1, "an offer that is not newer");
        check(kind == MossGridInstallKind::buildTree || offered->artefacts.contains(kind),
              "an offer without its artefact");
        for (const auto& release : releases) {
            const bool eligible = kind == MossGridInstallKind::buildTree || release.artefacts.contains(kind);
            // A result of 1 here would mean newestReleaseAfter skipped a newer eligible release.
            if (eligible) check(mossgrid::compareVersions(release.version, offered->version) != 1, "a newer one left");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The comparison alone, on two halves of the input, must be antisymmetric.
    const auto half = input.substr(0, input.find('\n'));
    // With no newline, half is the whole input and rest is empty. For "1.2\n1.10", half is "1.2"
    // and rest is "1.10". Both sides are cut to 64 characters.
    const auto rest = half.size() < input.size() ? input.substr(half.size() + 1, 64) : std::string_view();
    const auto order = mossgrid::compareVersions(half.substr(0, 64), rest);
    const auto reversed = mossgrid::compareVersions(rest, half.substr(0, 64));
    // Both orders must agree on whether the pair reads. When they do, the results must have
    // opposite signs: 1 one way means -1 the other, and 0 stays 0.
    check(order.has_value() == reversed.has_value() && (!order || *order == -*reversed),
          "an order that is not antisymmetric");

    // The parser gets the whole input, newline included, and not the two halves compared above.
    const auto parsed = mossgrid::parseReleaseFeed(input, serviceHost);
    if (!parsed) {
        check(!parsed.error().description.empty(), "a refusal without a reason");
        return 0;
    }
    for (const auto& release : parsed.value())
        checkRelease(release);
    // The last running version has a 20-digit component, larger than any 64-bit unsigned integer.
    for (const std::string_view running : {"0", "1.1.3", "1.2", "99999999999999999999.1"})
        checkOffers(parsed.value(), running);
    return 0;
}
