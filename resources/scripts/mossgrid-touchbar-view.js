// Control strip, views row. Evaluated in the main frame when a view's segment is tapped, with
// the view's name ("prospects"): clicks the page's navigation link of that view. Its value is
// true when it clicked, false when the link is missing or hidden.
(function (viewName) {
    "use strict";
    var button = document.querySelector('.nav-link[data-view="' + CSS.escape(viewName) + '"]');
    if (!button || button.hidden || getComputedStyle(button).display === "none") {
        return false;
    }
    button.click();
    return true;
})
