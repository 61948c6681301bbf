/*
 * Opens addresses with the desktop's default applications and gates a window's hand-offs. The
 * launch runs asynchronously and logs only the scheme on failure. DesktopHandOffs counts user
 * presses with a capture-phase controller, passes each hand-off through the rate limiter, and for
 * a consent kind opens only after a modal alert that names the application. Its callbacks hold
 * weak references, so the object must be owned by a shared_ptr, or weak_from_this is empty and
 * every count and answer is lost.
 */
#include "browser/MossGridDesktopOpener.h"

#include "shell/MossGridAlert.h"

#include "support/MossGridAsciiText.h"
#include "support/MossGridGLib.h"
#include "support/MossGridOnceCallback.h"

#include <gio/gio.h>

namespace mossgrid {
namespace {

constexpr const char* confirmationTitle = "Ouvrir dans une autre application ?";
constexpr const char* openButton = "Ouvrir";
constexpr const char* cancelButton = "Annuler";
// Positive ids, apart from GTK's negative GtkResponseType values.
constexpr int openResponse = 1000;
constexpr int cancelResponse = 1001;
// Enough of an address to recognise it; a page could make it fill the screen.
constexpr glong shownAddressCharacters = 200;

void finishLaunch(const std::string& scheme, GAsyncResult* result) {
    // Nothing to tell the page when no application takes the address; the log says which kind
    // of address it was, never the address, whose query may hold anything.
    GError* rawError = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &rawError)) {
        MossGridErrorHandle error(rawError);
        g_warning("No application opened a \"%s\" address: %s", scheme.c_str(), errorMessage(error.get()).c_str());
    }
}

std::string shownAddress(const std::string& address) {
    // Counts characters, not bytes, so a multibyte character is never cut: a 250-character address
    // shows its first 200 and "…".
    if (g_utf8_strlen(address.c_str(), -1) <= shownAddressCharacters) return address;
    const char* end = g_utf8_offset_to_pointer(address.c_str(), shownAddressCharacters);
    return std::string(address.c_str(), end) + "…";
}

bool isUserAction(GdkEvent* event) {
    // Only the start of a press counts, so one click or keystroke adds one, not two with its
    // release.
    switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_TOUCH_BEGIN:
        return true;
    default:
        return false;
    }
}

} // namespace

void openWithDefaultApplication(const MossGridUrl& url) {
    // Only the scheme is kept for the log, never the address.
    OnceCallback done([scheme = url.scheme()](GObject*, GAsyncResult* result) { finishLaunch(scheme, result); });
    g_app_info_launch_default_for_uri_async(url.absoluteString().c_str(), nullptr, nullptr, done.callback(),
                                            done.release());
}

std::optional<std::string> defaultApplicationName(const MossGridUrl& url) {
    // Schemes are case-insensitive, so "MAILTO" finds the mailto handler.
    const std::string scheme = asciiLowercased(url.scheme());
    auto application = MossGridObject<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    if (!application) return std::nullopt;
    const char* name = g_app_info_get_display_name(application.get());
    // An empty display name counts as none, so confirmThenOpen asks nothing.
    return name && *name ? std::optional<std::string>(name) : std::nullopt;
}

void DesktopHandOffs::watchUserActions(GtkWidget* view) {
    // Seen before the page gets them; never claimed, so the page's own handling is unchanged.
    GtkEventController* controller = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    std::weak_ptr<DesktopHandOffs> weakSelf = weak_from_this();
    userActionObservation_ =
        connectSignal(controller, "event", [weakSelf](GtkEventControllerLegacy*, GdkEvent* event) -> gboolean {
            // The count only grows; a press counts as used by moving usedUserAction_ up to it.
            if (auto self = weakSelf.lock(); self && isUserAction(event)) ++self->userActions_;
            return FALSE;
        });
    gtk_widget_add_controller(view, controller);
}

void DesktopHandOffs::handOver(const MossGridUrl& url, MossGridDesktopHandOffKind kind) {
    if (kind == MossGridDesktopHandOffKind::none) return;
    // A consent dialog is admitted like any other hand-off, so it counts against the rate too.
    switch (limiter_.admit(now_())) {
    case MossGridHandOffAdmission::handOver:
        break;
    case MossGridHandOffAdmission::dropAndJournal:
        if (hooks_.journalDrop) hooks_.journalDrop(url);
        return;
    case MossGridHandOffAdmission::drop:
        return;
    }
    if (kind == MossGridDesktopHandOffKind::confirmFirst) {
        confirmThenOpen(url);
        return;
    }
    if (hooks_.open) hooks_.open(url);
}

void DesktopHandOffs::confirmThenOpen(const MossGridUrl& url) {
    // One question at a time; a page asking again meanwhile is not heard.
    if (confirmationShown_) return;
    GtkWindow* window = hooks_.presentingWindow ? hooks_.presentingWindow() : nullptr;
    const auto application = defaultApplicationName(url);
    // Nothing would open it, or nobody to ask.
    if (!window || !application) return;
    // Set before the alert and cleared only in its answer, so any request while it is up is
    // dropped.
    confirmationShown_ = true;
    std::weak_ptr<DesktopHandOffs> weakSelf = weak_from_this();
    showAlert(window,
              {GTK_MESSAGE_QUESTION,
               confirmationTitle,
               "La page demande d’ouvrir cette adresse avec « " + *application + " » :\n" +
                   shownAddress(url.absoluteString()),
               {{openButton, openResponse}, {cancelButton, cancelResponse}},
               cancelResponse},
              [weakSelf, url](int response) {
                  auto self = weakSelf.lock();
                  // A window closed meanwhile opens nothing.
                  if (!self) return;
                  self->confirmationShown_ = false;
                  if (response == openResponse && self->hooks_.open) self->hooks_.open(url);
              });
}

} // namespace mossgrid
