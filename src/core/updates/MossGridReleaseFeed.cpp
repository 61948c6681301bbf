/*
 * Parses the JSON release feed into MossGridRelease values, checks each field, and picks the
 * newest release to offer. Parsing is all-or-nothing: the field helpers throw FeedFailure carrying
 * a French message that says where the fault lies, and parseReleaseFeed catches it once and turns
 * it into an invalidFeed error. Version text goes through versionParts, which reduces it to
 * decimal parts with no leading or trailing zeros. compareVersions can then order two versions
 * part by part, by length and then as text, without converting to integers. newestReleaseAfter
 * uses compareVersions to filter the parsed releases against the running version and the install
 * kind.
 */
#include "updates/MossGridReleaseFeed.h"

#include "support/MossGridUrl.h"
#include "updates/MossGridUpdaterError.h"

#include <nlohmann/json.hpp>

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace mossgrid {
namespace {

using Json = nlohmann::json;

// The feed is fetched whole into memory; the fetcher refuses more, and so does the parser.
constexpr std::size_t maxFeedBytes = 1024 * 1024;
// Bounds on single text fields, enforced by text() before any other check on the field; a field
// past its bound fails the whole feed.
constexpr std::size_t maxVersionBytes = 64;
constexpr std::size_t maxBuildBytes = 64;
constexpr std::size_t maxNotesBytes = 32 * 1024;
constexpr std::size_t maxUrlBytes = 2048;
// A signature file is four short lines; its trusted comment is at most 1 KiB in minisign.
constexpr std::size_t maxSignatureBytes = 4096;

// Carries a French message from the field helpers up to parseReleaseFeed, which is the only place
// it is caught.
struct FeedFailure {
    std::string what;
};

[[noreturn]] void fail(std::string what) { throw FeedFailure{std::move(what)}; }

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Dotted numbers: "1", "1.2", "1.10.0"; no sign, no empty part.
std::optional<std::vector<std::string_view>> versionParts(std::string_view text) {
    // The length bound also keeps the number of parts, and so the comparison loop, small. Empty
    // text is not a version.
    if (text.empty() || text.size() > maxVersionBytes) return std::nullopt;
    std::vector<std::string_view> parts;
    while (true) {
        // On the last part dot is npos, and substr(0, npos) then takes the rest of the text.
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        // A trailing or doubled dot ("1.", "1..2") leaves an empty part and rejects the text, as
        // does any sign, space or letter.
        if (part.empty() || !std::all_of(part.begin(), part.end(), isAsciiDigit)) return std::nullopt;
        // Leading zeros do not count: "1.02" is "1.2".
        const auto first = part.find_first_not_of('0');
        // An all-zero part such as "00" becomes "0", so it compares equal to "0" and can be
        // dropped as a trailing part below.
        parts.push_back(first == std::string_view::npos ? std::string_view("0") : part.substr(first));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    // Trailing zero parts do not count: "1.2" is "1.2.0".
    while (parts.size() > 1 && parts.back() == "0")
        parts.pop_back();
    // The views point into the caller's text or at a literal, so the result must not outlive the
    // text passed in.
    return parts;
}

// Orders two digit strings that have no leading zeros as numbers without converting them, so parts
// too long for an integer still compare. The longer string is the larger number; equal lengths
// compare as text. For example, "10" against "9" gives 1 by size, and "12" against "19" gives -1
// by text. versionParts guarantees the no-leading-zero precondition.
int compareNumbers(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    const int order = left.compare(right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Fails instead of returning a null reference, so callers use the result directly; `where` starts
// the message, as in "version n° 2 : le champ « date » manque".
const Json& member(const Json& object, const char* name, const std::string& where) {
    const auto found = object.find(name);
    if (found == object.end()) fail(where + " : le champ « " + name + " » manque");
    return *found;
}

// The bound counts bytes of the UTF-8 text, not characters; the value is returned as a copy.
std::string text(const Json& object, const char* name, const std::string& where, std::size_t maxBytes) {
    const Json& value = member(object, name, where);
    if (!value.is_string()) fail(where + " : le champ « " + name + " » n’est pas un texte");
    const auto& result = value.get_ref<const std::string&>();
    if (result.size() > maxBytes) fail(where + " : le champ « " + name + " » est trop long");
    return result;
}

// The version is kept as written, not normalised: "1.02" stays "1.02" in the release and still
// compares equal to "1.2".
std::string versionField(const Json& release, const std::string& where) {
    auto version = text(release, "version", where, maxVersionBytes);
    if (!versionParts(version)) fail(where + " : la version « " + version + " » n’est pas une suite de nombres");
    return version;
}

std::string buildField(const Json& release, const std::string& where) {
    auto build = text(release, "build", where, maxBuildBytes);
    // The cast to unsigned char keeps std::isalnum defined for bytes above 127. An empty build
    // passes, because all_of holds on an empty range.
    const bool plain = std::all_of(build.begin(), build.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
    if (!plain) fail(where + " : le numéro de build contient des caractères inattendus");
    return build;
}

std::string dateField(const Json& release, const std::string& where) {
    // The bound of 10 rejects longer text inside text(); the shape test then rejects shorter text.
    auto date = text(release, "date", where, 10);
    const bool shaped = date.size() == 10 && date[4] == '-' && date[7] == '-' &&
                        std::all_of(date.begin(), date.begin() + 4, isAsciiDigit) &&
                        std::all_of(date.begin() + 5, date.begin() + 7, isAsciiDigit) &&
                        std::all_of(date.begin() + 8, date.end(), isAsciiDigit);
    // Because || and && short-circuit, stoi only runs once the shape holds, so it only ever sees
    // digits. g_date_valid_dmy then rejects impossible dates such as "2026-02-30", a month of "00"
    // or a year of "0000".
    if (!shaped || !g_date_valid_dmy(static_cast<GDateDay>(std::stoi(date.substr(8, 2))),
                                     static_cast<GDateMonth>(std::stoi(date.substr(5, 2))),
                                     static_cast<GDateYear>(std::stoi(date.substr(0, 4)))))
        fail(where + " : la date « " + date + " » n’est pas une date AAAA-MM-JJ");
    return date;
}

// Lower-cases both names and drops one trailing dot from the host only. With service
// "service.org", the host "CDN.Service.org." becomes "cdn.service.org" and passes, because the
// byte just before "service.org" is a dot. The host "evilservice.org" fails, because that byte is
// 'l'.
bool isServiceHostOrSubdomain(std::string host, std::string_view serviceHost) {
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!host.empty() && host.back() == '.') host.pop_back();
    std::string service(serviceHost);
    std::transform(service.begin(), service.end(), service.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (service.empty() || host.empty()) return false;
    if (host == service) return true;
    // The size test leaves at least one byte before the joining dot, and the first-byte test
    // rejects a host that begins with an empty label.
    return host.size() > service.size() + 1 && host.ends_with(service) &&
           host[host.size() - service.size() - 1] == '.' && host[0] != '.';
}

// Returns the address exactly as written in the feed. The scheme is lower-cased before the
// comparison, any user name or password is refused, and the host must be the service host or one
// of its subdomains.
std::string urlField(const Json& artefact, const std::string& where, std::string_view serviceHost) {
    auto written = text(artefact, "url", where, maxUrlBytes);
    const auto url = MossGridUrl::parse(written);
    if (!url) fail(where + " : l’adresse n’est pas une adresse valide");
    std::string scheme = url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "https") fail(where + " : l’adresse n’est pas en https");
    if (url->user() || url->password()) fail(where + " : l’adresse contient un identifiant");
    if (!url->host() || !isServiceHostOrSubdomain(*url->host(), serviceHost))
        fail(where + " : l’adresse n’est pas sur le service " + std::string(serviceHost));
    return written;
}

std::uint64_t sizeField(const Json& artefact, const std::string& where) {
    const Json& size = member(artefact, "size", where);
    // nlohmann stores a non-negative integer written without a fraction as unsigned, so negatives
    // and values like 12.0 fail here; zero fails too.
    if (!size.is_number_unsigned() || size.get<std::uint64_t>() == 0)
        fail(where + " : la taille n’est pas un nombre d’octets positif");
    return size.get<std::uint64_t>();
}

std::string sha256Field(const Json& artefact, const std::string& where) {
    // Either letter case is accepted, and the digest is stored in lower case, which matches the
    // lower-case hex that sodium_bin2hex produces during verification.
    auto digest = text(artefact, "sha256", where, 64);
    const bool hex = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                         return std::isxdigit(static_cast<unsigned char>(c));
                     });
    if (!hex) fail(where + " : l’empreinte SHA-256 n’a pas 64 chiffres hexadécimaux");
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return digest;
}

// Fields are checked in the order url, size, sha256, minisign, so the first fault found in that
// order is the one reported. The signature text is only required to be non-empty here; it is not
// parsed.
MossGridReleaseArtefact artefactFrom(const Json& artefact, const std::string& where, std::string_view serviceHost) {
    if (!artefact.is_object()) fail(where + " n’est pas un objet");
    MossGridReleaseArtefact result;
    result.url = urlField(artefact, where, serviceHost);
    result.size = sizeField(artefact, where);
    result.sha256 = sha256Field(artefact, where);
    result.minisign = text(artefact, "minisign", where, maxSignatureBytes);
    if (result.minisign.empty()) fail(where + " : la signature est vide");
    return result;
}

MossGridRelease releaseFrom(const Json& release, std::size_t index, std::string_view serviceHost) {
    // Releases are numbered from 1 in messages, so the first entry of the array is "version n° 1".
    const std::string where = "version n° " + std::to_string(index + 1);
    if (!release.is_object()) fail(where + " n’est pas un objet");
    MossGridRelease result;
    result.version = versionField(release, where);
    result.build = buildField(release, where);
    result.date = dateField(release, where);
    result.notes = text(release, "notes", where, maxNotesBytes);
    const Json& artefacts = member(release, "artefacts", where);
    if (!artefacts.is_object()) fail(where + " : « artefacts » n’est pas un objet");
    // Kinds this version does not know are left for the versions that do.
    static const std::pair<const char*, MossGridInstallKind> kinds[] = {
        {"portable", MossGridInstallKind::portable},
        {"deb", MossGridInstallKind::systemPackage},
    };
    // Only these two keys are read and any other key is ignored. A release that has neither keeps
    // an empty artefact map; newestReleaseAfter can still offer it to a build tree.
    for (const auto& [name, kind] : kinds) {
        const auto found = artefacts.find(name);
        if (found == artefacts.end()) continue;
        result.artefacts.emplace(kind, artefactFrom(*found, where + ", fichier « " + name + " »", serviceHost));
    }
    return result;
}

} // namespace

MossGridResult<std::vector<MossGridRelease>> parseReleaseFeed(std::string_view json, std::string_view serviceHost) {
    const auto invalid = [](const std::string& what) {
        return updaterError(MossGridUpdaterErrorCode::invalidFeed,
                            "La liste des versions est invalide : " + what + ".");
    };
    // The size is checked before parsing, so an oversized body is never handed to the JSON parser.
    if (json.size() > maxFeedBytes) return invalid("elle dépasse 1 Mio");
    // With allow_exceptions set to false, a syntax error yields a discarded value instead of an
    // exception.
    const Json feed = Json::parse(json.begin(), json.end(), nullptr, false);
    if (feed.is_discarded()) return invalid("ce n’est pas du JSON");
    try {
        if (!feed.is_object()) fail("ce n’est pas un objet");
        const Json& releases = member(feed, "releases", "la liste");
        if (!releases.is_array()) fail("« releases » n’est pas un tableau");
        std::vector<MossGridRelease> result;
        result.reserve(releases.size());
        // The first faulty release ends parsing through FeedFailure, so no partial list is ever
        // returned.
        for (std::size_t index = 0; index < releases.size(); ++index)
            result.push_back(releaseFrom(releases[index], index, serviceHost));
        return result;
    } catch (const FeedFailure& failure) {
        return invalid(failure.what);
    }
}

std::optional<int> compareVersions(std::string_view left, std::string_view right) {
    const auto leftParts = versionParts(left);
    const auto rightParts = versionParts(right);
    if (!leftParts || !rightParts) return std::nullopt;
    // A missing part counts as "0". For example, "1.10.0" becomes [1,10] and "1.9.3" stays
    // [1,9,3]; at index 1, "10" against "9" gives 1 by length.
    const std::size_t count = std::max(leftParts->size(), rightParts->size());
    for (std::size_t index = 0; index < count; ++index) {
        const std::string_view a = index < leftParts->size() ? (*leftParts)[index] : "0";
        const std::string_view b = index < rightParts->size() ? (*rightParts)[index] : "0";
        if (const int order = compareNumbers(a, b); order != 0) return order;
    }
    return 0;
}

std::optional<MossGridRelease> newestReleaseAfter(const std::vector<MossGridRelease>& releases,
                                                  std::string_view runningVersion, MossGridInstallKind kind) {
    const MossGridRelease* newest = nullptr;
    for (const auto& release : releases) {
        const auto order = compareVersions(release.version, runningVersion);
        // A version that does not parse is skipped, as is any version equal to or older than the
        // running one.
        if (!order || *order <= 0) continue;
        // A build tree accepts any newer release, whatever artefacts it carries.
        if (kind != MossGridInstallKind::buildTree && !release.artefacts.contains(kind)) continue;
        // Ties keep the earlier entry: a later release with an equal version is skipped, so the
        // first one in feed order wins.
        if (newest && compareVersions(release.version, newest->version).value_or(0) <= 0) continue;
        newest = &release;
    }
    if (!newest) return std::nullopt;
    // The chosen release is returned as a copy, so the result does not depend on `releases`
    // staying alive.
    return *newest;
}

} // namespace mossgrid
