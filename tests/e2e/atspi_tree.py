#!/usr/bin/python3
"""Prints what a screen reader finds of a running program on the
accessibility bus (AT-SPI), one object a line, indented by depth:
"role|name|read-only|editable|value|min|max" (the last three empty where the
object has no value). Waits up to 20 s for the application to appear.
Usage: atspi_tree.py APPLICATION-NAME"""
import sys
import time

import pyatspi


def describe(obj):
    states = obj.getState()
    value = ["", "", ""]
    try:
        v = obj.queryValue()
        value = [f"{v.currentValue:g}", f"{v.minimumValue:g}", f"{v.maximumValue:g}"]
    except NotImplementedError:
        pass
    return "|".join([obj.getRoleName(), obj.name,
                     "ro" if states.contains(pyatspi.STATE_READ_ONLY) else "",
                     "editable" if states.contains(pyatspi.STATE_EDITABLE) else ""] + value)


def walk(obj, depth):
    print("  " * depth + describe(obj))
    for child in obj:
        walk(child, depth + 1)


def main():
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == sys.argv[1] and app.childCount > 0:
                for window in app:
                    walk(window, 0)
                return 0
        time.sleep(0.2)
    print(f"no application {sys.argv[1]} on the bus", file=sys.stderr)
    return 1


sys.exit(main())
