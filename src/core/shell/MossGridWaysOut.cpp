#include "shell/MossGridWaysOut.h"

namespace mossgrid {

MossGridPageClosingPlan pageClosingPlan(MossGridWayOut way) {
    using Plan = MossGridPageClosingPlan;
    switch (way) {
    case MossGridWayOut::quit:
        return {Plan::Pages::everyWindow, Plan::OnStay::keepWaiting};
    case MossGridWayOut::closeMainWindow:
        // The inquiry windows stay open, and so do their pages.
        return {Plan::Pages::mainWindowOnly, Plan::OnStay::keepWaiting};
    case MossGridWayOut::relaunch:
        // Nobody waits at the relaunch: a page kept open postpones it as work in progress does.
        return {Plan::Pages::everyWindow, Plan::OnStay::refuse};
    }
    return {};
}

} // namespace mossgrid
