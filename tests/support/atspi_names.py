"""Starts a program on the display and walks what it tells screen readers
(AT-SPI): every text box, picture and button of its window must have a name.
Usage: atspi_names.py APP-NAME PROGRAM [ARG...], or atspi_names.py APP-NAME
--locked MAKE_LOCKED STUB to start a locked program made for two passphrases;
run inside a D-Bus session (dbus-run-session) under a virtual X server."""
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

NAMED = {
    Atspi.Role.TEXT: "text box",
    Atspi.Role.PASSWORD_TEXT: "passphrase box",
    Atspi.Role.ENTRY: "text box",
    Atspi.Role.ICON: "picture",
    Atspi.Role.IMAGE: "picture",
    Atspi.Role.PUSH_BUTTON: "button",
}


def application(name, deadline):
    """The program's accessible root, once it has shown its window."""
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name and app.get_child_count() > 0:
                return app
        time.sleep(0.1)
    return None


def walk(node, found):
    role = node.get_role()
    if role in NAMED and node.get_state_set().contains(Atspi.StateType.SHOWING):
        found.append((NAMED[role], node.get_name()))
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, found)


def main():
    name, argv = sys.argv[1], sys.argv[2:]
    scratch = tempfile.TemporaryDirectory()
    if argv[0] == "--locked":
        source = os.path.join(scratch.name, "note.txt")
        with open(source, "w", encoding="utf-8") as note:
            note.write("for both of us")
        locked = os.path.join(scratch.name, "note.run")
        subprocess.run([argv[1], argv[2], source, locked, "pass", "first words", "second words"],
                       check=True)
        argv = [locked]
    program = subprocess.Popen(argv)
    try:
        app = application(name, time.monotonic() + 60)
        if app is None:
            print("no accessible application", name)
            return 1
        found = []
        walk(app, found)
        unnamed = [kind for kind, said in found if not said]
        kinds = sorted({kind for kind, _ in found})
        print("%s: %d controls (%s), %d without a name" % (name, len(found), ", ".join(kinds),
                                                           len(unnamed)))
        for kind, said in found:
            print("  %s: %r" % (kind, said))
        if not any(kind.endswith("box") for kind, _ in found) or unnamed:
            return 1
        return 0
    finally:
        program.terminate()
        program.wait()
        scratch.cleanup()


sys.exit(main())
