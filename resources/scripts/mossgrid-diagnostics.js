// Page error collector. Injected at document start into every frame; posts one dictionary
// per event to the application's journal channel. The application accepts events only from
// the service's own https pages, limits bursts and sanitises every field before writing.

// Work in progress, which the update safety check reads before the application quits to
// install an update: requests in flight, form fields the user changed and has not submitted,
// an open dialog. It is kept in this closure and read through functions the page can neither
// replace nor feed (a count, and the same in words); the built-ins they use are taken now,
// before any page script can change them.
(function () {
    "use strict";

    if (Object.prototype.hasOwnProperty.call(window, "__mossGridWorkInProgress")) {
        return;
    }

    var uncurry = Function.prototype.bind.bind(Function.prototype.call);
    var apply = Reflect.apply;
    var promiseThen = uncurry(Promise.prototype.then);
    var listen = uncurry(EventTarget.prototype.addEventListener);
    var eventTarget = uncurry(Object.getOwnPropertyDescriptor(Event.prototype, "target").get);
    var isConnected = uncurry(Object.getOwnPropertyDescriptor(Node.prototype, "isConnected").get);
    var matches = uncurry(Element.prototype.matches);
    var closest = uncurry(Element.prototype.closest);
    var querySelector = uncurry(Document.prototype.querySelector);
    var setAdd = uncurry(Set.prototype.add);
    var setDelete = uncurry(Set.prototype.delete);
    var setHas = uncurry(Set.prototype.has);
    var mapSet = uncurry(Map.prototype.set);
    var mapDelete = uncurry(Map.prototype.delete);
    var mapForEach = uncurry(Map.prototype.forEach);
    var weakSetAdd = uncurry(WeakSet.prototype.add);
    var weakSetHas = uncurry(WeakSet.prototype.has);
    var pageDocument = document;

    // One entry per request between its start and its end, seen once each.
    var requests = new Set();
    var requestCount = 0;
    function begin(request) {
        if (setHas(requests, request)) {
            return;
        }
        setAdd(requests, request);
        requestCount += 1;
    }
    function end(request) {
        if (setDelete(requests, request)) {
            requestCount -= 1;
        }
    }

    if (typeof XMLHttpRequest === "function") {
        var xhrPrototype = XMLHttpRequest.prototype;
        var xhrOpen = xhrPrototype.open;
        var xhrSend = xhrPrototype.send;
        var watched = new WeakSet();
        xhrPrototype.open = function () {
            // Opening again drops the transfer under way without an event.
            end(this);
            return apply(xhrOpen, this, arguments);
        };
        xhrPrototype.send = function () {
            var xhr = this;
            if (!weakSetHas(watched, xhr)) {
                weakSetAdd(watched, xhr);
                listen(xhr, "loadend", function (event) {
                    // Only the engine's own event ends a transfer, not one the page dispatched.
                    if (event.isTrusted === true) {
                        end(xhr);
                    }
                });
            }
            begin(xhr);
            try {
                return apply(xhrSend, xhr, arguments);
            } catch (error) {
                end(xhr);
                throw error;
            }
        };
    }

    if (typeof window.fetch === "function") {
        var fetchFunction = window.fetch;
        window.fetch = function () {
            var request = {};
            begin(request);
            try {
                var answer = apply(fetchFunction, this, arguments);
                promiseThen(answer, function () {
                    end(request);
                }, function () {
                    end(request);
                });
                return answer;
            } catch (error) {
                end(request);
                throw error;
            }
        };
    }

    // Fields of a form that the user changed, each with its form, until that form is submitted
    // or reset. Changes the page makes itself fire no trusted event and do not count.
    var editedFields = new Map();
    function noteEdit(event) {
        if (event.isTrusted !== true) {
            return;
        }
        var field = eventTarget(event);
        try {
            if (!matches(field, "input, select, textarea")) {
                return;
            }
        } catch (notAnElement) {
            return;
        }
        var form = closest(field, "form");
        if (form) {
            mapSet(editedFields, field, form);
        }
    }
    function forgetForm(event) {
        if (event.isTrusted !== true) {
            return;
        }
        var form = eventTarget(event);
        mapForEach(editedFields, function (owner, field) {
            if (owner === form) {
                mapDelete(editedFields, field);
            }
        });
    }
    listen(window, "input", noteEdit, true);
    listen(window, "change", noteEdit, true);
    listen(window, "submit", forgetForm, true);
    listen(window, "reset", forgetForm, true);

    function workInProgress() {
        var count = requestCount;
        // A closed form or dialog that left the document takes its changes with it.
        mapForEach(editedFields, function (owner, field) {
            if (isConnected(field)) {
                count += 1;
            }
        });
        if (querySelector(pageDocument, "#modal.active") !== null) {
            count += 1;
        }
        return count;
    }
    Object.freeze(workInProgress);
    Object.defineProperty(window, "__mossGridWorkInProgress", {value: workInProgress});

    // The same work in words the user can act on, one line each, for the alert that explains
    // why a relaunch waits: requests, the changed fields by the labels the page gives them, an
    // open dialog. Read with built-ins taken now, as above, so that page script cannot reword it.
    var getAttribute = uncurry(Element.prototype.getAttribute);
    var querySelectorAll = uncurry(Document.prototype.querySelectorAll);
    var textContent = uncurry(Object.getOwnPropertyDescriptor(Node.prototype, "textContent").get);
    var stringSlice = uncurry(String.prototype.slice);
    var charCodeAt = uncurry(String.prototype.charCodeAt);
    var stringTrim = uncurry(String.prototype.trim);
    var maximumNameLength = 120;
    var maximumNamedFields = 3;

    // At most so many UTF-16 units, never half of a surrogate pair.
    function shortened(text) {
        if (text.length <= maximumNameLength) {
            return text;
        }
        var end = maximumNameLength;
        var last = charCodeAt(text, end - 1);
        if (last >= 0xd800 && last <= 0xdbff) {
            end -= 1;
        }
        return stringSlice(text, 0, end);
    }
    function fieldName(field) {
        var named = getAttribute(field, "aria-label");
        if (!named) {
            var wrapping = closest(field, "label");
            named = wrapping ? textContent(wrapping) : null;
        }
        var id = getAttribute(field, "id");
        if (!named && id) {
            var labels = querySelectorAll(pageDocument, "label[for]");
            for (var index = 0; index < labels.length && !named; index += 1) {
                if (getAttribute(labels[index], "for") === id) {
                    named = textContent(labels[index]);
                }
            }
        }
        if (!named) {
            named = getAttribute(field, "placeholder") || getAttribute(field, "name");
        }
        return named ? stringTrim(shortened(named)) : "";
    }
    function describeWorkInProgress() {
        var lines = "";
        function add(line) {
            lines = lines === "" ? line : lines + "\n" + line;
        }
        if (requestCount === 1) {
            add("une requête en cours");
        } else if (requestCount > 1) {
            add(requestCount + " requêtes en cours");
        }
        var named = 0;
        var unnamed = false;
        mapForEach(editedFields, function (owner, field) {
            if (!isConnected(field)) {
                return;
            }
            var name = fieldName(field);
            if (name !== "" && named < maximumNamedFields) {
                named += 1;
                add("des modifications non enregistrées dans « " + name + " »");
            } else {
                unnamed = true;
            }
        });
        if (unnamed) {
            add(named > 0 ? "d’autres modifications non enregistrées" : "des modifications non enregistrées");
        }
        if (querySelector(pageDocument, "#modal.active") !== null) {
            add("une fenêtre ouverte dans la page");
        }
        return lines;
    }
    Object.freeze(describeWorkInProgress);
    Object.defineProperty(window, "__mossGridWorkInProgressDescription", {value: describeWorkInProgress});
})();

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
