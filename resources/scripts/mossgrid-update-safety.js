// Asked in the main frame before the application quits to finish installing an update. The
// value of its last expression is the answer, given at once as a Boolean: true only when the
// page has no request or upload in flight, no form field changed since it was loaded or
// submitted, and no dialog open. The count comes from the collector injected at document
// start, which keeps it where page script cannot lower it; anything unexpected means "not now".
(function () {
    "use strict";
    try {
        var workInProgress = window.__mossGridWorkInProgress;
        return typeof workInProgress === "function" && workInProgress() === 0;
    } catch (ignored) {
        return false;
    }
})();
