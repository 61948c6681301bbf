#pragma once

namespace mossgrid {

// The ways out of the application's windows. Each first asks pages whether they may close,
// through one page-closing path, and goes on only once they agreed.
enum class MossGridWayOut {
    // The user quits ("Quitter MossGrid", Ctrl+Q).
    quit,
    // The user closes the main window; the other windows stay.
    closeMainWindow,
    // An update ends this process and starts the new version.
    relaunch,
};

// What a way out asks, and what a page whose user chose to stay does to it.
struct MossGridPageClosingPlan {
    enum class Pages {
        // The main window's page and each inquiry window's.
        everyWindow,
        mainWindowOnly,
    };
    enum class OnStay {
        // The request ends and its requester hears no: the relaunch then waits for the user.
        refuse,
        // The request keeps waiting: the user's next attempt asks again.
        keepWaiting,
    };
    Pages pages = Pages::everyWindow;
    OnStay onStay = OnStay::keepWaiting;

    friend bool operator==(const MossGridPageClosingPlan&, const MossGridPageClosingPlan&) = default;
};

MossGridPageClosingPlan pageClosingPlan(MossGridWayOut way);

} // namespace mossgrid
