#!/usr/bin/python3
"""quorvel --open FILE on the display: the locked program's own window over
FILE, which is never run, says what the locker found of its program part
before any key, and its flow extracts: the key file typed into its box, or
two of three people's passphrases into their rows and each row's Unlock
pressed, then Extract, as a screen reader would (AT-SPI). Run inside a D-Bus session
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


def showing_boxes(app):
    """The boxes on screen, by their names for screen readers."""
    return {n.get_name(): n for n in nodes(app)
            if n.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY, Atspi.Role.PASSWORD_TEXT)
            and n.get_state_set().contains(Atspi.StateType.SHOWING)}


def press(app, name):
    button = next(n for n in nodes(app) if n.get_role() == Atspi.Role.PUSH_BUTTON and
                  n.get_name() == name)
    button.get_action_iface().do_action(0)


def open_and_extract(quorvel, program, line, keys, out, inside):
    """quorvel --open PROGRAM: its window says LINE, keys(app) enters the key
    material, and Extract writes INSIDE (a path below OUT) holding "alpha"."""
    window = subprocess.Popen([quorvel, "--open", program])
    try:
        app = wait_for("the window", lambda: application("qvel"))
        wait_for("the program line", lambda: labelled(app, line))
        keys(app)
        showing_boxes(app)["Extract to folder"].get_editable_text_iface().set_text_contents(out)
        press(app, "Extract")
        wait_for("the extracted file", lambda: os.path.isfile(inside))
        with open(inside) as f:
            assert f.read() == "alpha"
        wait_for("the success status", lambda: labelled(app, "Done. Files extracted to " + out))
    finally:
        window.terminate()
        window.wait()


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
        line = "program: genuine velstub %s for Windows" % version

        def key_file(app):
            showing_boxes(app)["Keyfile"].get_editable_text_iface().set_text_contents(key)

        open_and_extract(quorvel, program, line, key_file, d + "/out", d + "/out/Data/a.txt")
        print("quorvel --open shows %r and extracts through the window" % line)

        # Any 2 of 3 people: the first and the third unlock their own rows.
        people = d + "/People.run"
        secrets = {"Alice": "alice passphrase", "Bob": "bob passphrase", "Zoë": "zoe passphrase"}
        r, w = os.pipe()
        os.write(w, "".join(s + "\n" for s in secrets.values()).encode())
        os.close(w)
        subprocess.run([quorvel, "--lock", d + "/Data", "--output", people, "--people", "3",
                        "--needed", "2", *[a for n in secrets for a in ("--name", n)],
                        *["--passphrase-fd", str(r)] * 3], check=True, pass_fds=(r,),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(r)

        def two_people(app):
            for name in ("Alice", "Zoë"):
                box = showing_boxes(app)["Passphrase of " + name]
                box.get_editable_text_iface().set_text_contents(secrets[name])
                press(app, "Unlock for " + name)
            wait_for("Extract offered",
                     lambda: labelled(app, "2 of 3 passphrases entered, 2 needed. Press Extract."))

        open_and_extract(quorvel, people, "program: genuine velstub %s for Linux" % version,
                         two_people, d + "/people-out", d + "/people-out/Data/a.txt")
        print("quorvel --open unlocks two of three people's rows and extracts")
        return 0


if __name__ == "__main__":
    sys.exit(main())
