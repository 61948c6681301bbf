// Asked in the main frame before the application quits to finish installing an update. The
// value of its last expression is the answer, given at once: the Boolean true only when the
// page has no request or upload in flight, no form field changed since it was loaded or
// submitted, and no dialog open; otherwise the text that names what is in progress, one line
// each, or false when the page cannot say. The count and the text come from the collector
// injected at document start, which keeps them where page script cannot change them; anything
// unexpected means "not now". The answer is a Boolean or a string, never an object, since the
// page could give an object's conversion to JSON any value it likes.
(function () {
    "use strict";
    try {
        var workInProgress = window.__mossGridWorkInProgress;
        if (typeof workInProgress !== "function") {
            return false;
        }
        if (workInProgress() === 0) {
            return true;
        }
        var describe = window.__mossGridWorkInProgressDescription;
        var said = typeof describe === "function" ? describe() : "";
        return typeof said === "string" && said !== "" ? said : false;
    } catch (ignored) {
        return false;
    }
})();
