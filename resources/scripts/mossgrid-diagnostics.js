// Page error collector. Injected at document start into every frame; posts one dictionary
// per event to the application's journal channel. The application accepts events only from
// the service's own https pages, limits bursts and sanitises every field before writing.
(function () {
    "use strict";

    var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mossGridDiagnostics;
    if (!channel || window.__mossGridDiagnosticsInstalled) {
        return;
    }
    Object.defineProperty(window, "__mossGridDiagnosticsInstalled", {value: true});

    var post = channel.postMessage.bind(channel);
    var sending = false;

    function revision() {
        var meta = document.querySelector && document.querySelector('meta[name="mossgrid-revision"]');
        return meta ? String(meta.getAttribute("content") || "") : undefined;
    }

    function send(event) {
        // An error thrown while reporting must never report itself again.
        if (sending) {
            return;
        }
        sending = true;
        try {
            event.page = String(location.href);
            event.online = navigator.onLine;
            var rev = revision();
            if (rev) {
                event.revision = rev;
            }
            post(event);
        } catch (ignored) {
        } finally {
            sending = false;
        }
    }

    function text(value) {
        if (value === undefined || value === null) {
            return "";
        }
        try {
            return String(value);
        } catch (ignored) {
            return "";
        }
    }

    function describe(reason) {
        if (reason instanceof Error) {
            return {message: text(reason.name) + ": " + text(reason.message), stack: text(reason.stack)};
        }
        return {message: text(reason), stack: ""};
    }

    window.addEventListener("error", function (event) {
        var target = event.target;
        if (target && target !== window && (target.src || target.href)) {
            // A script, image, style sheet or media element failed to load.
            send({
                kind: "resource-error",
                level: "warning",
                message: "Ressource introuvable : <" + text(target.tagName).toLowerCase() + ">",
                url: text(target.src || target.href)
            });
            return;
        }
        var details = describe(event.error);
        send({
            kind: "javascript-error",
            level: "error",
            message: text(event.message) || details.message,
            stack: details.stack,
            url: text(event.filename),
            line: Number(event.lineno) || 0,
            column: Number(event.colno) || 0
        });
    }, true);

    window.addEventListener("unhandledrejection", function (event) {
        var details = describe(event.reason);
        send({
            kind: "unhandled-rejection",
            level: "error",
            message: details.message,
            stack: details.stack
        });
    });

    window.addEventListener("securitypolicyviolation", function (event) {
        send({
            kind: "csp-violation",
            level: "warning",
            message: text(event.violatedDirective),
            url: text(event.blockedURI),
            line: Number(event.lineNumber) || 0,
            column: Number(event.columnNumber) || 0
        });
    });

    function reportRequest(kind, method, url, status, startedAt, failure) {
        if (!failure && status < 500) {
            return;
        }
        send({
            kind: kind,
            level: failure ? "error" : "warning",
            message: failure ? text(failure) : "Réponse " + status + " du serveur",
            method: text(method).toUpperCase(),
            url: text(url),
            status: status,
            durationMs: Date.now() - startedAt
        });
    }

    if (typeof window.fetch === "function") {
        var originalFetch = window.fetch;
        window.fetch = function (input, init) {
            var startedAt = Date.now();
            var method = (init && init.method) || (input && input.method) || "GET";
            var url = input && input.url ? input.url : input;
            return originalFetch.apply(this, arguments).then(function (response) {
                reportRequest("fetch-failure", method, url, response.status, startedAt, null);
                return response;
            }, function (error) {
                reportRequest("fetch-failure", method, url, 0, startedAt, describe(error).message);
                throw error;
            });
        };
    }

    if (typeof XMLHttpRequest === "function") {
        var originalOpen = XMLHttpRequest.prototype.open;
        var originalSend = XMLHttpRequest.prototype.send;
        XMLHttpRequest.prototype.open = function (method, url) {
            this.__mossGridRequest = {method: method, url: url};
            return originalOpen.apply(this, arguments);
        };
        XMLHttpRequest.prototype.send = function () {
            var request = this.__mossGridRequest;
            if (request) {
                var startedAt = Date.now();
                var xhr = this;
                xhr.addEventListener("loadend", function () {
                    var failure = xhr.status === 0 ? "Requête interrompue ou refusée" : null;
                    reportRequest("xhr-failure", request.method, request.url, xhr.status, startedAt, failure);
                });
            }
            return originalSend.apply(this, arguments);
        };
    }
})();
