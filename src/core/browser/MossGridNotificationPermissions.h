#pragma once

#include "support/MossGridError.h"
#include "support/MossGridUrl.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// What the user answered when the service asked to show notifications.
enum class MossGridNotificationAnswer { granted, denied };

// What to do with a page's request to show notifications.
enum class MossGridNotificationDecision { grant, refuse, askUser };

// Notifications are for the service alone: its origin ("https://<service host>", default port)
// may show them once the user agreed; every other origin is refused without a question.
namespace MossGridNotificationPolicy {

// "https://<service host>".
std::string serviceOrigin();

// The origin of an address in its serialised form ("https://host" or "https://host:8443"),
// absent for addresses without one (about:, data:, file:).
std::optional<std::string> originOf(const MossGridUrl& url);

// The requester is the document asking, as far as the engine lets us know it.
MossGridNotificationDecision decide(const std::optional<MossGridUrl>& requester,
                                    std::optional<MossGridNotificationAnswer> remembered);

} // namespace MossGridNotificationPolicy

// The answers, one per origin, kept in a small owner-only JSON file that is replaced as a
// whole on every change, so that a crash leaves either the old answers or the new ones.
class MossGridNotificationPermissions {
public:
    explicit MossGridNotificationPermissions(std::string path) : path_(std::move(path)) {}

    // "$XDG_CONFIG_HOME/mossgrid/notifications.json".
    static MossGridNotificationPermissions standard();

    // Absent when the user was never asked, or the file cannot be read.
    std::optional<MossGridNotificationAnswer> answerFor(std::string_view origin) const;
    // Keeps the answers given for other origins.
    MossGridStatus remember(std::string_view origin, MossGridNotificationAnswer answer) const;

    // The file's text and back; entries that are not an answer are dropped.
    static std::map<std::string, MossGridNotificationAnswer, std::less<>> parse(std::string_view text);
    static std::string serialise(const std::map<std::string, MossGridNotificationAnswer, std::less<>>& answers);

    const std::string& path() const { return path_; }

private:
    std::map<std::string, MossGridNotificationAnswer, std::less<>> load() const;

    std::string path_;
};

} // namespace mossgrid
