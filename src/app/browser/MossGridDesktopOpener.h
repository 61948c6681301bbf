#pragma once

#include "browser/MossGridDesktopHandOff.h"
#include "support/MossGridGtk.h"
#include "support/MossGridUrl.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mossgrid {

// Hands an address that leaves the service to the desktop: the user's default browser, or the
// application that handles its scheme (mail, for instance). Tests put their own in its place to
// see what would be opened without launching anything.
using MossGridDesktopOpener = std::function<void(const MossGridUrl&)>;

// The desktop's own opener (portal-aware). A failure to open is not reported: the page stays
// where it was in every case.
void openWithDefaultApplication(const MossGridUrl& url);

// The name of the application that would open addresses of the scheme, if there is one.
std::optional<std::string> defaultApplicationName(const MossGridUrl& url);

// Every address one window hands to the desktop passes here. At most one a second; an address
// whose scheme needs consent goes only after the user agreed in a modal dialog that names the
// application. It also keeps the view's key and button presses, so that a page's request for a
// window reaches the desktop once per user action at most.
class DesktopHandOffs : public std::enable_shared_from_this<DesktopHandOffs> {
public:
    struct Hooks {
        // The window the confirmation is modal on; without one nothing needing consent opens.
        std::function<GtkWindow*()> presentingWindow;
        // Where admitted addresses go (the controller's opener, which tests replace).
        MossGridDesktopOpener open;
        // Told once when a burst of hand-offs is cut.
        std::function<void(const MossGridUrl&)> journalDrop;
    };
    using Clock = MossGridHandOffLimiter::Clock;

    explicit DesktopHandOffs(Hooks hooks) : hooks_(std::move(hooks)) {}

    // Counts the key and button presses that reach the view.
    void watchUserActions(GtkWidget* view);
    // A press that no hand-off has used yet; using it makes it used.
    bool hasUnusedUserAction() const { return userActions_ != usedUserAction_; }
    void useUserAction() { usedUserAction_ = userActions_; }

    void handOver(const MossGridUrl& url, MossGridDesktopHandOffKind kind);
    // Tests give their own clock so that a second passes when they say.
    void setClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

private:
    void confirmThenOpen(const MossGridUrl& url);

    Hooks hooks_;
    MossGridHandOffLimiter limiter_;
    std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
    unsigned long userActions_ = 0;
    unsigned long usedUserAction_ = 0;
    bool confirmationShown_ = false;
    MossGridSignalConnection userActionObservation_;
};

} // namespace mossgrid
