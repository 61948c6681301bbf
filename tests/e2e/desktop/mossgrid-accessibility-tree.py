#!/usr/bin/python3
"""Prints, as JSON, what a screen reader sees of one running application: the accessibility tree
of the process with the given id, read through AT-SPI as Orca reads it.

    mossgrid-accessibility-tree.py PROCESS_ID

Each node is {"role", "name", "description", "states", "children"} plus "value" and "minimum" and
"maximum" for a node that has a value (a progress bar) and "text" for a node with text that its
name does not already say. Nodes are those the tree gives: a hidden widget that is still in the
tree is there, with its states. Prints null when no application of that process is on the bus.
Every call has a time limit, so that an application that stops answering ends the reading.
"""
import json
import sys

import pyatspi

# Deep enough for a window with its page; a page is never that deep in the fixtures.
MAXIMUM_DEPTH = 60
MAXIMUM_NODES = 5000
CALL_TIMEOUT_MILLISECONDS = 5000


def node(accessible, depth, budget):
    budget[0] -= 1
    states = sorted(pyatspi.stateToString(state) for state in accessible.getState().getStates())
    entry = {
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": states,
        "children": [],
    }
    try:
        value = accessible.queryValue()
        entry["value"] = value.currentValue
        entry["minimum"] = value.minimumValue
        entry["maximum"] = value.maximumValue
    except NotImplementedError:
        pass
    try:
        text = accessible.queryText()
        content = text.getText(0, min(text.characterCount, 500))
        if content and content != entry["name"]:
            entry["text"] = content
    except NotImplementedError:
        pass
    if depth < MAXIMUM_DEPTH:
        for index in range(accessible.childCount):
            if budget[0] <= 0:
                break
            child = accessible.getChildAtIndex(index)
            if child is not None:
                entry["children"].append(node(child, depth + 1, budget))
    return entry


def main():
    if len(sys.argv) != 2:
        print("usage: mossgrid-accessibility-tree.py PROCESS_ID", file=sys.stderr)
        return 2
    process = int(sys.argv[1])
    pyatspi.setTimeout(CALL_TIMEOUT_MILLISECONDS, CALL_TIMEOUT_MILLISECONDS)
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is None:
            continue
        try:
            if application.get_process_id() != process:
                continue
        except Exception:
            continue
        print(json.dumps(node(application, 0, [MAXIMUM_NODES]), ensure_ascii=False))
        return 0
    print("null")
    return 0


if __name__ == "__main__":
    sys.exit(main())
