#include "browser/MossGridNotificationPermissions.h"

#include "browser/MossGridNavigationPolicy.h"
#include "support/MossGridGLib.h"

#include <nlohmann/json.hpp>

namespace mossgrid {
namespace {

constexpr const char* permissionsDomain = "fr.mossgrid.notifications";
constexpr int permissionsWriteFailed = 1;
constexpr const char* answersKey = "notifications";
constexpr const char* grantedText = "granted";
constexpr const char* deniedText = "denied";
constexpr int ownerOnlyFile = 0600;
constexpr int ownerOnlyFolder = 0700;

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
    if ((scheme != "https" && scheme != "http") || !url.host() || url.host()->empty()) return std::nullopt;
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
    if (!origin || *origin != serviceOrigin()) return MossGridNotificationDecision::refuse;
    if (!remembered) return MossGridNotificationDecision::askUser;
    return *remembered == MossGridNotificationAnswer::granted ? MossGridNotificationDecision::grant
                                                              : MossGridNotificationDecision::refuse;
}

} // namespace MossGridNotificationPolicy

MossGridNotificationPermissions MossGridNotificationPermissions::standard() {
    MossGridChars path(g_build_filename(g_get_user_config_dir(), "mossgrid", "notifications.json", nullptr));
    return MossGridNotificationPermissions(path.get());
}

std::map<std::string, MossGridNotificationAnswer, std::less<>>
MossGridNotificationPermissions::parse(std::string_view text) {
    std::map<std::string, MossGridNotificationAnswer, std::less<>> answers;
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return answers;
    const auto found = document.find(answersKey);
    if (found == document.end() || !found->is_object()) return answers;
    for (const auto& [origin, value] : found->items()) {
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
    return nlohmann::json{{answersKey, entries}}.dump(2) + "\n";
}

std::map<std::string, MossGridNotificationAnswer, std::less<>> MossGridNotificationPermissions::load() const {
    gchar* rawText = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path_.c_str(), &rawText, &length, nullptr)) return {};
    MossGridChars text(rawText);
    return parse(std::string_view(text.get(), length));
}

std::optional<MossGridNotificationAnswer> MossGridNotificationPermissions::answerFor(std::string_view origin) const {
    const auto answers = load();
    const auto found = answers.find(origin);
    if (found == answers.end()) return std::nullopt;
    return found->second;
}

MossGridStatus MossGridNotificationPermissions::remember(std::string_view origin,
                                                         MossGridNotificationAnswer answer) const {
    auto answers = load();
    answers.insert_or_assign(std::string(origin), answer);
    const std::string text = serialise(answers);

    MossGridChars folder(g_path_get_dirname(path_.c_str()));
    if (g_mkdir_with_parents(folder.get(), ownerOnlyFolder) != 0)
        return MossGridError{
            permissionsDomain, permissionsWriteFailed, "Impossible de créer le dossier des réglages.", {}};
    GError* rawError = nullptr;
    // The temporary file has the final mode from its creation and replaces the old one by a rename.
    const bool written = g_file_set_contents_full(path_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                                  G_FILE_SET_CONTENTS_CONSISTENT, ownerOnlyFile, &rawError);
    MossGridErrorHandle error(rawError);
    if (!written) return MossGridError{permissionsDomain, permissionsWriteFailed, errorMessage(error.get()), {}};
    return {};
}

} // namespace mossgrid
