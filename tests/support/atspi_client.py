"""What the AT-SPI test scripts share: reading the accessible tree and reporting checks."""

import os
import time

# The private session's own accessibility bus, not one an outer session may name.
os.environ.pop("AT_SPI_BUS_ADDRESS", None)

import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402

failures = []


def check(ok, what):
    print(("PASS   : " if ok else "FAIL!  : ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(condition, seconds=10.0):
    """Polls the condition while AT-SPI events are dispatched; its last answer."""
    deadline = time.monotonic() + seconds
    while True:
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        try:
            result = condition()
        except Exception:  # a node that went away between two calls
            result = None
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.05)


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def find(root, name, role=None):
    for node in walk(root):
        if node.name == name and (role is None or node.getRoleName() == role):
            return node
    return None
