// Credentials. Injected at document start into the main frame, with the service's origin and
// the marker ({platform, version, credentialsVersion}): tells the service's top-level login
// page that the bridge exists, in a property that page script can neither change nor remove.
(function (serviceOrigin, marker) {
    "use strict";
    if (window.top === window && location.origin === serviceOrigin) {
        Object.defineProperty(window, "MossGridDesktop", {value: Object.freeze(marker)});
    }
})
