#!/usr/bin/python3
"""quorvel --open FILE on the display: the locked program's own window over
FILE, which is never run, says what the locker found of its program part
before any key, and its flow extracts: the key file typed into its box and
Extract pressed, as a screen reader would (AT-SPI). Run inside a D-Bus session
under a virtual X server.

usage: open_window.py QUORVEL
"""
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WAIT = 60


def wait_for(what, check):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError("never came: " + what)


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name and app.get_child_count() > 0:
            return app
    return None


def nodes(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child)


def labelled(app, text):
    return next((n for n in nodes(app) if n.get_role() == Atspi.Role.LABEL and
                 n.get_name() == text), None)


def main():
    quorvel = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="qvel-open-window-") as d:
        os.makedirs(d + "/Data")
        with open(d + "/Data/a.txt", "w") as f:
            f.write("alpha")
        program, key = d + "/Data.exe", d + "/k.qkey"
        subprocess.run([quorvel, "--lock", d + "/Data", "--output", program,
                        "--new-key-file", key], check=True, stdout=subprocess.DEVNULL)
        version = subprocess.run([quorvel, "--version"], capture_output=True, text=True,
                                 check=True).stdout.split()[-1]
        # The Windows program on Linux: only ever read.
        window = subprocess.Popen([quorvel, "--open", program])
        try:
            app = wait_for("the window", lambda: application("qvel"))
            line = "program: genuine velstub %s for Windows" % version
            wait_for("the program line", lambda: labelled(app, line))
            boxes = [n for n in nodes(app) if n.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY)
                     and n.get_state_set().contains(Atspi.StateType.SHOWING)]
            by_name = {n.get_name(): n for n in boxes}
            by_name["Keyfile"].get_editable_text_iface().set_text_contents(key)
            folder = by_name["Extract to folder"]
            folder.get_editable_text_iface().set_text_contents(d + "/out")
            extract = next(n for n in nodes(app) if n.get_role() == Atspi.Role.PUSH_BUTTON and
                           n.get_name() == "Extract")
            extract.get_action_iface().do_action(0)
            wait_for("the extracted file", lambda: os.path.isfile(d + "/out/Data/a.txt"))
            with open(d + "/out/Data/a.txt") as f:
                assert f.read() == "alpha"
            wait_for("the success status",
                     lambda: labelled(app, "Done. Files extracted to " + d + "/out"))
            print("quorvel --open shows %r and extracts through the window" % line)
            return 0
        finally:
            window.terminate()
            window.wait()


if __name__ == "__main__":
    sys.exit(main())
