#!/usr/bin/python3
"""The shipped program as a screen reader sees it, through AT-SPI.

Usage: tst_AtSpi.py PHONEMEDIA PHONECTL, on an X server with its own D-Bus session
(tests/run-x11.sh dbus-run-session -- ...). Starts the program on a scratch virtual phone,
reads its accessible tree, presses Read Phone, selects an entry and presses Delete, all
through AT-SPI, and checks the phone image.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspi_client import check, failures, find, pyatspi, states, wait_for, walk  # noqa: E402

PHONEMEDIA, PHONECTL, APP_ID = sys.argv[1], sys.argv[2], sys.argv[3]












def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if not check("Press" in names, f"'{node.name}' offers Press (it offers {names})"):
        return
    action.doAction(names.index("Press"))


def select_row(view, row):
    """Through the Selection interface where the bridge offers it, else the Table one."""
    try:
        view.querySelection().selectChild(row)
        print("INFO   : selected through the Selection interface", flush=True)
    except NotImplementedError:
        view.queryTable().addRowSelection(row)
        print("INFO   : selected through the Table interface (no Selection offered)", flush=True)


def phone_files(folder):
    return {n.decode("cp1251") for n in os.listdir(os.fsencode(folder))
            if os.path.isfile(os.path.join(os.fsencode(folder), n))}


def main():
    image = tempfile.mkdtemp(prefix="phonemedia-atspi-")
    env = dict(os.environ, P2K_PHONE_DIR=image, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    subprocess.run([PHONECTL, "reset"], env=env, check=True, stdout=subprocess.DEVNULL)
    audio_folder = os.path.join(image, "a", "mobile", "audio")
    audio_before = phone_files(audio_folder)

    events = []
    listener = events.append
    pyatspi.Registry.registerEventListener(
        listener, "object:property-change:accessible-name", "object:state-changed:checked")

    program = subprocess.Popen([PHONEMEDIA], env=env)
    try:
        def apps_named(name):
            return [app for app in pyatspi.Registry.getDesktop(0)
                    if app is not None and app.name == name]

        app = wait_for(lambda: next(iter(apps_named("phonemedia")), None))
        if not check(app is not None, "the program is on the accessibility bus by its name"):
            return
        check(not apps_named(APP_ID), f"no application goes by the id {APP_ID} there")
        window = wait_for(lambda: app.childCount > 0 and app[0])
        check(window.getRoleName() == "frame" and window.name == "phonemedia",
              f"the window is a frame named after the program ({window.getRoleName()}, "
              f"'{window.name}')")
        roles = [n.getRoleName() for n in walk(window)]
        check("image" not in roles and "filler" not in roles,
              "no pictures and no anonymous fillers in the tree")

        for name, hint in (("Read Phone", "Считать данные из телефона"),
                           ("Open", "Открыть и загрузить файл в телефон"),
                           ("Delete", "Удалить файл из списка телефона"),
                           ("Update", "Обновить базу мелодий, перезагрузить телефон"),
                           ("Close", "Выход с перезагрузкой телефона. (Alt+F4 Выход).")):
            node = find(window, name)
            check(node is not None and node.getRoleName() == "push button"
                  and node.description == hint,
                  f"'{name}' is a push button described by its hover hint "
                  f"('{node.description if node else None}')")
        for name in ("Audio", "Picture", "Video"):
            node = find(window, name)
            check(node is not None and node.getRoleName() == "radio button"
                  and "checked" not in states(node) and node.description.startswith(
                      "Редактировать содержимое"),
                  f"'{name}' is a radio button described by its hint, not checked before a "
                  "category is shown")
        # The connection poll names the phone's state within a moment of the start.
        status = wait_for(lambda: find(window, "Connected"))
        check(status is not None and status.getRoleName() == "label"
              and "read only" in states(status), "the connection state is read-only text")
        lists = [n for n in walk(window) if n.getRoleName() == "list"]
        check(len(lists) == 3 and not any("showing" in states(v) for v in lists),
              "three lists, none showing before a category is shown")
        check(sorted(v.name for v in lists) == ["Audio files", "Picture files", "Video files"],
              f"the lists are named after their files ({[v.name for v in lists]})")

        press(find(window, "Read Phone"))
        shown = wait_for(lambda: [v for v in lists if "showing" in states(v)
                                  and v.childCount == len(audio_before)])
        if not check(len(shown) == 1, "Read Phone fills the one list on view with the audio "
                     f"folder's {len(audio_before)} files"):
            return
        view = shown[0]
        listed = [item.name for item in view]
        check(set(listed) == audio_before and all(
            item.getRoleName() == "list item" for item in view),
            f"the list's items are the folder's files ({listed})")
        audio = find(window, "Audio", "radio button")
        check(wait_for(lambda: "checked" in states(audio)), "Audio is checked")
        check(wait_for(lambda: any(e.type == "object:state-changed:checked"
                                   and e.source.name == "Audio" for e in events)),
              "Audio announced its checked state")
        hidden = [v for v in lists if v is not view]
        check(not any("showing" in states(v) for v in hidden), "the other two lists are hidden")
        check(view.name == "Audio files", f"the list on view is the audio one ('{view.name}')")
        check(all(v.childCount > 0 for v in hidden), "the hidden lists hold their folders' files")
        showing_rows = [item.name for v in lists for item in v if "showing" in states(item)]
        check(sorted(showing_rows) == sorted(listed),
              f"the rows showing are those of the list on view ({showing_rows})")

        count = wait_for(lambda: next((n for n in walk(window)
                                       if n.getRoleName() == "label"
                                       and n.name.startswith("Count:")), None))
        count_before = count.name if count else ""
        victim = "beep.wav"
        row = listed.index(victim)
        select_row(view, row)
        check(wait_for(lambda: "selected" in states(view[row])),
              f"'{victim}' is selected through AT-SPI")
        press(find(window, "Delete"))
        gone = wait_for(lambda: phone_files(audio_folder) != audio_before)
        check(gone and audio_before - phone_files(audio_folder) == {victim}
              and phone_files(audio_folder) < audio_before,
              f"Delete removed exactly '{victim}' from the phone")
        check(wait_for(lambda: view.childCount == len(audio_before) - 1
                       and victim not in [item.name for item in view]),
              "the list no longer shows it")
        check(wait_for(lambda: any(e.type == "object:property-change:accessible-name"
                                   and e.source.getRoleName() == "label"
                                   and e.source.name.startswith("Count:")
                                   and e.source.name != count_before for e in events)),
              f"the file count's new caption was announced (it was '{count_before}')")
    finally:
        pyatspi.Registry.deregisterEventListener(
            listener, "object:property-change:accessible-name", "object:state-changed:checked")
        program.terminate()
        try:
            program.wait(5)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        shutil.rmtree(os.fsencode(image), ignore_errors=True)


if __name__ == "__main__":
    main()
    print(f"Totals: {len(failures)} failed", flush=True)
    sys.exit(1 if failures else 0)
