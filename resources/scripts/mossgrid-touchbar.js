// Control strip. Injected at document end into the main frame; offers the buttons of the
// page's open dialog ("#modal.active") to the window's control strip: its tabs first, then its
// footer or form actions, at most five. Posts the list whenever it changes and clicks a button
// when the strip asks.
(function () {
    "use strict";

    if (window.__mossGridMacTouchBar) {
        return;
    }

    var handlers = window.webkit && window.webkit.messageHandlers;
    var channel = handlers && handlers.mossGridTouchBar;

    var maximumActions = 5;
    var maximumLabelLength = 24;
    var debounceMilliseconds = 60;
    var tabAttributeNames = ["data-vehicle-listing", "data-rental-view", "data-sold-view"];
    var tabContainers = 'nav[class*="tabs"], .settings-tabs, [role="tablist"]';
    var actionSelector = ".modal-footer button, .modal-body .form-actions button";

    var currentElements = [];
    var lastSignature = "";
    var pendingTimer = null;

    function isVisible(element) {
        if (!element || element.hidden || element.disabled) {
            return false;
        }
        var style = getComputedStyle(element);
        if (style.display === "none" || style.visibility === "hidden") {
            return false;
        }
        var rect = element.getBoundingClientRect();
        return rect.width > 0 && rect.height > 0;
    }

    // The text's first units, one fewer where the last would be the first half of a character
    // written as a surrogate pair (an emoji): half a character is not text.
    function cut(text, length) {
        if (text.length <= length) {
            return text;
        }
        var last = text.charCodeAt(length - 1);
        var next = text.charCodeAt(length);
        var splitsPair = last >= 0xD800 && last <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
        return text.slice(0, splitsPair ? length - 1 : length);
    }

    function labelOf(element) {
        var text = element.getAttribute("aria-label") || element.getAttribute("title") || element.textContent || "";
        // A count shown after the name is dropped; a label that is only a number stays.
        return cut(text.replace(/\s+/g, " ").trim().replace(/\s+\d+$/, ""), maximumLabelLength);
    }

    function isTab(element) {
        var attributes = element.attributes;
        for (var i = 0; i < attributes.length; i++) {
            var name = attributes[i].name;
            if (name.slice(-4) === "-tab" || tabAttributeNames.indexOf(name) !== -1) {
                return true;
            }
        }
        return element.closest(tabContainers) !== null;
    }

    function clean(elements) {
        var kept = [];
        elements.forEach(function (element) {
            if (kept.indexOf(element) === -1 && isVisible(element) && labelOf(element) !== "") {
                kept.push(element);
            }
        });
        return kept;
    }

    function candidates() {
        var dialog = document.querySelector("#modal.active");
        if (!dialog) {
            return [];
        }
        var tabs = clean(Array.prototype.filter.call(dialog.querySelectorAll("button"), isTab));
        var actions = clean(Array.prototype.slice.call(dialog.querySelectorAll(actionSelector)));
        return tabs.length > 0 ? tabs.concat(actions) : actions;
    }

    function collect() {
        pendingTimer = null;
        currentElements = clean(candidates()).slice(0, maximumActions);
        var payload = currentElements.map(function (element, index) {
            return {id: index, label: labelOf(element)};
        });
        var signature = JSON.stringify(payload);
        if (signature === lastSignature) {
            return;
        }
        lastSignature = signature;
        if (channel) {
            channel.postMessage(payload);
        }
    }

    function scheduleCollect() {
        if (pendingTimer !== null) {
            clearTimeout(pendingTimer);
        }
        pendingTimer = setTimeout(collect, debounceMilliseconds);
    }

    window.__mossGridMacTouchBar = {
        activate: function (id) {
            var element = currentElements[Number(id)];
            if (element && element.isConnected && isVisible(element)) {
                element.click();
            }
            scheduleCollect();
        }
    };

    new MutationObserver(scheduleCollect).observe(document.documentElement, {
        childList: true,
        subtree: true,
        attributes: true,
        attributeFilter: ["class", "style", "hidden", "aria-selected"]
    });
    document.addEventListener("click", scheduleCollect, true);
    document.addEventListener("change", scheduleCollect, true);
    scheduleCollect();
})();
