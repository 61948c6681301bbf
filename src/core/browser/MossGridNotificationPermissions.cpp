/*
 * Decides page requests to show notifications by the requester's serialised origin, and keeps the
 * user's answers per origin in a JSON file shaped {"notifications": {origin: "granted" or
 * "denied"}}. Every lookup and every change rereads the whole file. A change merges the new entry
 * into what was read and rewrites the file through the owner-only writer. Only the exact service
 * origin can be granted or asked about; remembered answers for other origins never change what
 * decide returns.
 */
#include "browser/MossGridNotificationPermissions.h"

#include "browser/MossGridNavigationPolicy.h"
#include "support/MossGridGLib.h"
#include "support/MossGridSettingsFile.h"

#include <nlohmann/json.hpp>

namespace mossgrid {
namespace {

constexpr const char* answersKey = "notifications";
constexpr const char* grantedText = "granted";
constexpr const char* deniedText = "denied";

// Other schemes get -1, but originOf reaches this only for http and https.
int defaultPort(std::string_view scheme) {
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return -1;
}

} // namespace

namespace MossGridNotificationPolicy {

std::string serviceOrigin() { return "https://" + MossGridNavigationPolicy::serviceHost(); }

std::optional<std::string> originOf(const MossGridUrl& url) {
    const std::string& scheme = url.scheme();
    // Only http(s) addresses with a non-empty host have an origin.
    if ((scheme != "https" && scheme != "http") || !url.host() || url.host()->empty()) return std::nullopt;
    // The host is lowercased so that "SVC" and "svc" give the same origin.
    MossGridChars host(g_ascii_strdown(url.host()->c_str(), -1));
    std::string origin = scheme + "://" + host.get();
    if (url.port() && *url.port() != defaultPort(scheme)) {
        // Appended in two steps: GCC 12 at -O2 warns (-Wrestrict) on ":" + a temporary string.
        origin += ':';
        origin += std::to_string(*url.port());
    }
    return origin;
}

MossGridNotificationDecision decide(const std::optional<MossGridUrl>& requester,
                                    std::optional<MossGridNotificationAnswer> remembered) {
    const auto origin = requester ? originOf(*requester) : std::nullopt;
    // A missing requester, one without an origin, or any other origin is refused without asking;
    // this includes the service host on another port or over http.
    if (!origin || *origin != serviceOrigin()) return MossGridNotificationDecision::refuse;
    if (!remembered) return MossGridNotificationDecision::askUser;
    return *remembered == MossGridNotificationAnswer::granted ? MossGridNotificationDecision::grant
                                                              : MossGridNotificationDecision::refuse;
}

} // namespace MossGridNotificationPolicy

MossGridNotificationPermissions MossGridNotificationPermissions::standard() {
    return MossGridNotificationPermissions(
        settingsPath(MossGridSettingsFolder::configuration, "notifications.json").string());
}

std::map<std::string, MossGridNotificationAnswer, std::less<>>
MossGridNotificationPermissions::parse(std::string_view text) {
    std::map<std::string, MossGridNotificationAnswer, std::less<>> answers;
    // Parsed without exceptions: malformed text yields a discarded value, which is not an object,
    // so the result is an empty map.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return answers;
    const auto found = document.find(answersKey);
    if (found == document.end() || !found->is_object()) return answers;
    for (const auto& [origin, value] : found->items()) {
        // Values that are not one of the two answer strings are skipped.
        if (!value.is_string()) continue;
        const auto& answer = value.get_ref<const std::string&>();
        if (answer == grantedText) answers.emplace(origin, MossGridNotificationAnswer::granted);
        if (answer == deniedText) answers.emplace(origin, MossGridNotificationAnswer::denied);
    }
    return answers;
}

std::string MossGridNotificationPermissions::serialise(
    const std::map<std::string, MossGridNotificationAnswer, std::less<>>& answers) {
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [origin, answer] : answers)
        entries[origin] = answer == MossGridNotificationAnswer::granted ? grantedText : deniedText;
    // The answers go under the single top-level key, indented by two, with a trailing newline.
    return nlohmann::json{{answersKey, entries}}.dump(2) + "\n";
}

std::map<std::string, MossGridNotificationAnswer, std::less<>> MossGridNotificationPermissions::load() const {
    const auto text = readSettingsText(path_);
    // A failed read and a read that returns no text both count as no answers.
    if (!text || !text.value()) return {};
    return parse(*text.value());
}

std::optional<MossGridNotificationAnswer> MossGridNotificationPermissions::answerFor(std::string_view origin) const {
    const auto answers = load();
    const auto found = answers.find(origin);
    if (found == answers.end()) return std::nullopt;
    return found->second;
}

MossGridStatus MossGridNotificationPermissions::remember(std::string_view origin,
                                                         MossGridNotificationAnswer answer) const {
    // Reread just before the change so that answers written for other origins are kept;
    // insert_or_assign replaces an earlier answer for the same origin.
    auto answers = load();
    answers.insert_or_assign(std::string(origin), answer);
    return writeOwnerOnly(path_, serialise(answers));
}

} // namespace mossgrid
