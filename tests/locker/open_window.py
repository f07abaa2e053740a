#!/usr/bin/python3
"""A locked program opened as data on the display, in the locked program's own
window over the file, which is never run: it says what the locker found of its
program part before any key, and its flow extracts: the key file typed into
its box, or two of three people's passphrases into their rows and each row's
Unlock pressed, then Extract, as a screen reader would (AT-SPI). Opened by
quorvel --open FILE, and from the locker's window, its "Open a locked
program..." button clicked and the file named in its chooser. Run inside a
D-Bus session under a virtual X server.

usage: open_window.py QUORVEL
"""
import os
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

WAIT = 60


def wait_for(what, check):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        try:
            found = check()
        except GLib.GError:
            # A program busy in a chooser it is filling answers late.
            found = None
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
    # The rows of a list are many and none is looked for.
    if node.get_role() in (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE):
        return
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


def button(node, name):
    return next((n for n in nodes(node) if n.get_role() == Atspi.Role.PUSH_BUTTON and
                 n.get_name() == name), None)


def press(app, name):
    button(app, name).get_action_iface().do_action(0)


def click(title, node):
    """Clicks the middle of node, in the window titled title, with the mouse."""
    box = node.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
    subprocess.run(["xdotool", "search", "--sync", "--name", "^%s$" % title, "mousemove",
                    "--window", "%1", str(box.x + box.width // 2),
                    str(box.y + box.height // 2), "click", "1"], check=True)


def chooser(app, title):
    """The window of app titled title while it is on screen."""
    windows = (app.get_child_at_index(i) for i in range(app.get_child_count()))
    return next((n for n in windows if n is not None and n.get_name() == title and
                 n.get_state_set().contains(Atspi.StateType.SHOWING)), None)


def with_open(quorvel, program):
    """quorvel --open PROGRAM."""
    return subprocess.Popen([quorvel, "--open", program]), "qvel"


def with_the_locker_button(quorvel, program):
    """The locker's window, its open button clicked and PROGRAM named in its
    chooser."""
    # The chooser's recent files are kept with the test's own files.
    env = dict(os.environ, XDG_DATA_HOME=os.path.dirname(program) + "/data")
    window = subprocess.Popen([quorvel], env=env)
    try:
        app = wait_for("the locker window", lambda: application("quorvel"))
        # Clicked with the mouse: a click that a screen reader makes would hold
        # its answer, and the program's answers to it, for as long as the
        # chooser is up.
        click("Quorvel 1.0 - two-person file lock",
              wait_for("the open button", lambda: button(app, "Open a locked program...")))
        title = "Open a locked program"
        dialog = wait_for("the chooser", lambda: chooser(app, title))
        # The file named as a person types it, in the location box that
        # Ctrl+L opens, all but its last letter: the box completes the name
        # once it has read the folder, and Enter then opens it.
        subprocess.run(["xdotool", "search", "--sync", "--name", "^%s$" % title,
                        "windowfocus", "key", "ctrl+l"], check=True)
        box = wait_for("the location box", lambda: next(
            (n for n in nodes(dialog) if n.get_role() == Atspi.Role.TEXT and
             n.get_state_set().contains(Atspi.StateType.FOCUSED)), None))
        subprocess.run(["xdotool", "type", "--delay", "20", program[:-1]], check=True)
        text = box.get_text_iface()
        wait_for("the completed name", lambda: text.get_text(0, -1) == program)

        # A chooser that has just completed the name may let Enter go by,
        # with nothing to show when it would take it: Enter is pressed again,
        # focused on the chooser alone, for as long as the chooser is up.
        def up():
            try:
                return chooser(app, title) is not None
            except GLib.GError:
                return True

        deadline = time.monotonic() + WAIT
        while up():
            assert time.monotonic() < deadline, "the chooser never took the name"
            subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title,
                            "windowfocus", "key", "Return"])
            pressed = time.monotonic()
            while up() and time.monotonic() < pressed + 2:
                time.sleep(0.1)
    except BaseException:
        window.terminate()
        window.wait()
        raise
    return window, "quorvel"


def open_and_extract(opener, program, line, keys, out, inside):
    """opener(PROGRAM) shows its window, which says LINE; keys(app) enters the
    key material, and Extract writes INSIDE (a path below OUT) holding
    "alpha"."""
    window, name = opener(program)
    try:
        app = wait_for("the window", lambda: application(name))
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

        def opened(program):
            return with_open(quorvel, program)

        open_and_extract(opened, program, line, key_file, d + "/out", d + "/out/Data/a.txt")
        print("quorvel --open shows %r and extracts through the window" % line)

        # The Linux program from the locker's own window.
        linux = d + "/Data.run"
        subprocess.run([quorvel, "--lock", d + "/Data", "--output", linux, "--key-file", key],
                       check=True, stdout=subprocess.DEVNULL)
        line = "program: genuine velstub %s for Linux" % version
        open_and_extract(lambda program: with_the_locker_button(quorvel, program), linux, line,
                         key_file, d + "/button-out", d + "/button-out/Data/a.txt")
        print("the locker's open button shows %r and extracts through the window" % line)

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

        open_and_extract(opened, people, "program: genuine velstub %s for Linux" % version,
                         two_people, d + "/people-out", d + "/people-out/Data/a.txt")
        print("quorvel --open unlocks two of three people's rows and extracts")
        return 0


if __name__ == "__main__":
    sys.exit(main())
