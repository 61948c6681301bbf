#pragma once

#include "browser/MossGridNotificationPermissions.h"
#include "support/MossGridScopedSource.h"

#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <vector>

namespace mossgrid {

// What every web view of the process shares: one web context, which loads the web-process
// extension into every web process, and one persistent network session under the XDG data and
// cache folders, so that one login serves every window.
class MossGridWebKitEngine {
public:
    static MossGridWebKitEngine& shared();

    WebKitWebContext* context() const { return context_; }
    WebKitNetworkSession* networkSession() const { return networkSession_; }

    // Where the extension module is: $MOSSGRID_WEB_EXTENSIONS_DIR, the build tree when the
    // executable runs from it, beside an installed executable, or the install prefix.
    static std::string extensionDirectory();

    // Checks the spelling of editable fields with those of the dictionaries that load, French
    // first; with none, spell checking stays off. Returns the dictionaries in use.
    std::vector<std::string> configureSpellChecking(const std::vector<std::string>& languages);
    // Loading the dictionaries holds the user interface for a tenth of a second or more, so the
    // first page comes first: once a page has loaded, the user's languages are configured from
    // the next turn of the main loop, unless spell checking was configured already.
    void checkSpellingOnceAPageLoaded();
    // The dictionaries for the user's locale (g_get_language_names), French first.
    static std::vector<std::string> localeSpellCheckingLanguages();

    // The user's answer about the service's notifications, which every new web process starts with.
    void rememberNotificationAnswer(MossGridNotificationAnswer answer);

private:
    MossGridWebKitEngine();
    static void initializeExtensions(WebKitWebContext* context, gpointer unused) noexcept;
    static void initializeNotificationPermissions(WebKitWebContext* context, gpointer engine) noexcept;
    void applyNotificationAnswer();

    // Kept for the life of the process.
    WebKitWebContext* context_ = nullptr;
    WebKitNetworkSession* networkSession_ = nullptr;
    std::optional<MossGridNotificationAnswer> notificationAnswer_;
    bool spellCheckingConfigured_ = false;
    ScopedSource spellCheckingStart_;
};

} // namespace mossgrid
