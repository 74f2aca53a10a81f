#!/usr/bin/python3
"""The shipped program with --phone=mtp on the simulated MTP phone, as a person uses it.

Usage: tst_ProgramMtp.py MTPSIM PHONEMEDIA APP_NAME, on an X server with its own D-Bus session
(tests/run-x11.sh dbus-run-session -- ...). Plugs in a phone with two ringtones, starts the
program on it, waits for "Connected", presses F5 (Read Phone) and reads the list through AT-SPI,
uploads a local file through Ctrl+O and the file dialog with xdotool's keys, closes with Alt+F4
and compares the phone's files, dumped by mtpsim, byte for byte.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_client  # noqa: E402
from atspi_client import check, failures, find, pyatspi, states, walk  # noqa: E402

MTPSIM, PHONEMEDIA, APP_NAME = sys.argv[1], sys.argv[2], sys.argv[3]
# The phone's first walk and the transport's settling take a few seconds under the sanitizers.
WAIT_SECONDS = 60.0


class Failed(Exception):
    pass


def wait_for(condition, seconds=WAIT_SECONDS):
    return atspi_client.wait_for(condition, seconds)


def require(ok, what):
    """A check the later steps cannot do without."""
    if not check(ok, what):
        raise Failed(what)
    return ok


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True,
                          timeout=30).stdout.strip()


def pattern(size, seed):
    return bytes((seed + i * 7 % 251) & 0xFF for i in range(size))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def managed_window(pid):
    """The program's window once the window manager has taken it over (mapped it in its frame
    and set its state to Normal), or None. Before that, a request to activate it is dropped."""
    for window_id in xdotool("search", "--onlyvisible", "--pid", str(pid)).split():
        state = subprocess.run(["xprop", "-id", window_id, "WM_STATE"], capture_output=True,
                               text=True, timeout=30).stdout
        if "Normal" in state:
            return window_id
    return None


def activate(window_id):
    """Keys go to the window the window manager made active. Asked again until the window
    manager says it holds, with as much time as any other step has on a busy machine."""
    def attempt():
        xdotool("windowactivate", window_id)
        return xdotool("getactivewindow") == window_id
    return wait_for(attempt)


def active_window():
    """What the window manager has made active, for a failure's message."""
    return xdotool("getactivewindow", "getwindowname") or "none"


def run(scratch):
    ringtones = {"a.mp3": pattern(3000, 1), "b.mp3": pattern(5000, 2)}
    seed_args = []
    for name, data in ringtones.items():
        local = os.path.join(scratch, "seed-" + name)
        with open(local, "wb") as f:
            f.write(data)
        seed_args.append(f"--file=/Ringtones/{name}:{local}")
    # Several MTP packets and several of the program's write pieces.
    upload_name = "upload.mp3"
    upload_path = os.path.join(scratch, upload_name)
    with open(upload_path, "wb") as f:
        f.write(pattern(200 * 1024 + 17, 3))
    dump = os.path.join(scratch, "dump")
    config = os.path.join(scratch, "config")
    runtime = os.path.join(scratch, "runtime")
    for folder in (dump, config, runtime):
        os.mkdir(folder, 0o700)

    # No config file and no single-instance socket of an outer session can interfere.
    env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop("P2K_PHONE", None)
    program = {}
    sim = subprocess.Popen([MTPSIM, *seed_args, f"--dump={dump}", "--",
                            PHONEMEDIA, "--phone=mtp"], env=env)
    try:
        drive(sim, program, ringtones, upload_name, upload_path)
        try:
            status = sim.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            status = "still running"
        require(status == 0, f"the program and the simulated phone ended cleanly ({status})")
        uploaded = os.path.join(dump, "Ringtones", upload_name)
        require(os.path.isfile(uploaded), f"the phone holds Ringtones/{upload_name}")
        check(read(uploaded) == read(upload_path),
              f"the uploaded file is byte for byte the local one ({os.path.getsize(uploaded)} "
              f"of {os.path.getsize(upload_path)} bytes)")
        for name, data in ringtones.items():
            kept = os.path.join(dump, "Ringtones", name)
            check(os.path.isfile(kept) and read(kept) == data,
                  f"Ringtones/{name} is still as it was")
    finally:
        # mtpsim ends when its command does, and then takes its phone with it.
        if sim.poll() is None and "pid" in program:
            os.kill(program["pid"], signal.SIGTERM)
            try:
                sim.wait(10)
            except subprocess.TimeoutExpired:
                pass
        if sim.poll() is None:
            sim.terminate()
            try:
                sim.wait(10)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()


def drive(sim, program, ringtones, upload_name, upload_path):
    def our_app():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APP_NAME:
                return app
        return None

    # Stops early when mtpsim or the program could not start.
    app = wait_for(lambda: our_app() or sim.poll() is not None)
    require(app is not True and bool(app),
            f"the program is on the accessibility bus by its name (mtpsim: {sim.poll()})")
    program["pid"] = app.get_process_id()
    window = wait_for(lambda: app.childCount > 0 and app[0])
    require(bool(window) and window.getRoleName() == "frame", "the program's window")
    status = wait_for(lambda: find(window, "Connected", "label"))
    require(bool(status), "the window shows 'Connected' for the simulated phone")

    window_id = wait_for(lambda: managed_window(program["pid"]))
    require(bool(window_id), "the window manager has taken over the program's window")
    require(activate(window_id), f"the program's window is active (active: {active_window()})")

    xdotool("key", "F5")
    lists = [n for n in walk(window) if n.getRoleName() == "list"]
    view = wait_for(lambda: next((v for v in lists if "showing" in states(v)
                                  and v.childCount == len(ringtones)), None))
    require(bool(view), f"Read Phone shows a list of {len(ringtones)} files")
    listed = sorted(item.name for item in view)
    require(listed == sorted(ringtones), f"the list shows the phone's ringtones ({listed})")

    # A fresh dialog each time: its file-name field has the focus.
    xdotool("key", "ctrl+o")
    dialog = wait_for(lambda: next((c for c in app if c is not None and c != window
                                   and "showing" in states(c)), None))
    require(bool(dialog), "Ctrl+O opens the file dialog")
    field = wait_for(lambda: next((n for n in walk(dialog) if n.getRoleName() == "text"
                                  and "focused" in states(n)), None))
    require(bool(field), "the dialog's file-name field has the focus")
    xdotool("type", "--delay", "20", upload_path)
    typed = wait_for(lambda: field.queryText().getText(0, -1) == upload_path)
    require(typed, f"the field holds the typed path ('{field.queryText().getText(0, -1)}')")
    # Return accepts the dialog with the typed path.
    xdotool("key", "Return")

    box = wait_for(lambda: next((c for c in app if c is not None and c != window
                                and "showing" in states(c)
                                and c.getRoleName() in ("alert", "dialog")
                                and not any(n.getRoleName() == "text" for n in walk(c))), None))
    require(bool(box), "a message box answers the upload")
    texts = [n.name for n in walk(box) if n.getRoleName() == "label" and n.name]
    print(f"INFO   : the box says {texts}", flush=True)
    # Return must reach the box, not the window behind it.
    active = wait_for(lambda: xdotool("getactivewindow", "getwindowname") == box.name)
    require(active, f"the message box '{box.name}' is the active window "
                    f"(active: {active_window()})")
    xdotool("key", "Return")
    require(wait_for(lambda: not any(c is not None and c != window and "showing" in states(c)
                                     for c in app)), "Return closes the box")
    require(activate(window_id),
            f"the program's window is active again (active: {active_window()})")
    check(wait_for(lambda: upload_name in [item.name for item in view]),
          f"the list shows {upload_name}")

    # Alt+F4 closes without restarting the phone; then mtpsim dumps its files.
    xdotool("key", "alt+F4")


def main():
    scratch = tempfile.mkdtemp(prefix="phonemedia-mtp-")
    try:
        run(scratch)
    except Failed:
        pass
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
    print(f"Totals: {len(failures)} failed", flush=True)
    sys.exit(1 if failures else 0)
