#!/usr/bin/python3
"""quorvel --open: locked programs for Linux and for Windows read as data on
Linux, never run, with the locked program's own terminal options, and what
the locker says of each program part: genuine when it is a stub the locker
carries, its icon aside, and not otherwise.

usage: open_cli_test.py QUORVEL
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from terminal_session import Session, run, source_folder, tree  # noqa: E402

QUORVEL = ""
PASS1 = "north gate 1"
PASS2 = "south gate 2"
PASSES = {3: PASS1 + "\n" + PASS2 + "\n"}
BY_FDS = ["--passphrase-fd", "3", "--passphrase-fd", "3"]
GENUINE = {"run": "program: genuine velstub %s for Linux",
           "exe": "program: genuine velstub %s for Windows"}
NOT_GENUINE = ("program: not this version's velstub (another version, or changed): "
               "do not run it; open it with quorvel --open")


def version():
    return subprocess.run([QUORVEL, "--version"], capture_output=True, text=True,
                          check=True).stdout.split()[-1]


def program_part_end(data):
    """Where the payload starts, read from the trailer as any reader does."""
    assert data[-8:] == b"QVELSFX1"
    return len(data) - 16 - int.from_bytes(data[-16:-8], "little")


class OpenLockedPrograms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.data = source_folder("qvel-open-")
        d = cls.dir = cls.tmp.name
        os.makedirs(cls.data + "/sub")
        with open(cls.data + "/sub/b.bin", "wb") as f:
            f.write(os.urandom(100000))
        cls.key = d + "/k.qkey"
        cls.version = version()
        # An icon other than the stub's own.
        icon_file = d + "/chosen.ico"
        subprocess.run([sys.executable, os.path.join(HERE, "..", "sfx", "make_test_ico.py"),
                        icon_file, d + "/chosen.png"], check=True)
        # A key file for most programs: the lock's PBKDF2 is for the one
        # passphrase program.
        cls.programs = {}
        for ext in ("run", "exe"):
            for icon in (False, True):
                name = "%s/%s%s.%s" % (d, "Data", "-icon" if icon else "", ext)
                key = ["--new-key-file", cls.key] if not os.path.exists(cls.key) else \
                    ["--key-file", cls.key]
                r = run([QUORVEL, "--lock", cls.data, "--output", name, *key] +
                        (["--icon", icon_file] if icon else []))
                assert r.returncode == 0, r.stderr
                cls.programs[(ext, icon)] = name
        cls.passphrase_run = d + "/Pass.run"
        r = run([QUORVEL, "--lock", cls.data, "--output", cls.passphrase_run, *BY_FDS], PASSES)
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def open(self, program, *how, fds=None):
        return run([QUORVEL, "--open", program, *how], fds)

    def changed(self, program, name, change):
        """A copy of program with change(bytearray, payload start) applied."""
        with open(program, "rb") as f:
            data = bytearray(f.read())
        change(data, program_part_end(data))
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def program_line(self, program):
        r = self.open(program, "--info")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "Quorvel locked program")
        return lines[1]

    def test_extracts_lists_and_verifies_either_systems_program(self):
        for ext in ("run", "exe"):
            with self.subTest(ext=ext):
                program = self.programs[(ext, False)]
                out = tempfile.mkdtemp(dir=self.dir, prefix="opened-")
                r = self.open(program, "--key-file", self.key, "--extract", out)
                # A script hears only how the run ended, on standard error.
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, "", "Done. Files extracted to %s\n" % out))
                self.assertEqual(tree(out + "/Data"), tree(self.data))
                r = self.open(program, "--list", "--key-file", self.key)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                names = [line.split("\t")[2] for line in r.stdout.splitlines()[:-1]]
                self.assertEqual(names, ["Data", "Data/a.txt", "Data/sub", "Data/sub/b.bin"])
                self.assertEqual(r.stdout.splitlines()[-1], "2 files, 2 folders, 100005 bytes")
                r = self.open(program, "--verify", "--key-file", self.key)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, "OK: 2 files, 2 folders, 100005 bytes\n", ""))

    def test_two_people_open_a_program_with_their_passphrases(self):
        out = tempfile.mkdtemp(dir=self.dir, prefix="opened-")
        r = self.open(self.passphrase_run, *BY_FDS, "--extract", out, fds=PASSES)
        self.assertEqual((r.returncode, r.stderr), (0, "Done. Files extracted to %s\n" % out))
        self.assertEqual(tree(out + "/Data"), tree(self.data))
        wrong = {3: PASS2 + "\n" + PASS1 + "\n"}
        r = self.open(self.passphrase_run, "--verify", *BY_FDS, fds=wrong)
        self.assertEqual((r.returncode, r.stderr),
                         (2, "quorvel: Wrong passphrases.\n"))

    def test_info_says_whether_the_program_part_is_genuine(self):
        for (ext, icon), program in self.programs.items():
            with self.subTest(ext=ext, icon=icon):
                # A chosen icon is what the icon writer changes: still genuine.
                self.assertEqual(self.program_line(program), GENUINE[ext] % self.version)

    def test_a_changed_program_part_is_not_genuine(self):
        def one_byte(at):
            def change(data, end):
                data[at(end)] ^= 1
            return change

        def version_string(data, end):
            # A stub built with another version string.
            old = self.version.encode()
            at = data.find(old, 0, end)
            self.assertGreaterEqual(at, 0)
            data[at + len(old) - 1] ^= 1

        cases = [("code", one_byte(lambda end: 5000)),
                 ("last byte", one_byte(lambda end: end - 1)),
                 ("first byte", one_byte(lambda end: 0)),
                 ("another version", version_string)]
        for (ext, icon), program in self.programs.items():
            for what, change in cases:
                with self.subTest(ext=ext, icon=icon, what=what):
                    path = self.changed(program, "%s-%s-%s.%s" % (what, icon, ext, ext), change)
                    self.assertEqual(self.program_line(path), NOT_GENUINE)
                    # The payload itself is as it was, and still opens.
                    r = self.open(path, "--verify", "--key-file", self.key)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_the_program_part_alone_decides(self):
        # The Windows stub in front of a Linux program's payload is a Windows
        # program; nothing in front is no program at all.
        with open(self.programs[("run", False)], "rb") as f:
            linux = f.read()
        with open(self.programs[("exe", False)], "rb") as f:
            windows = f.read()
        swapped = os.path.join(self.dir, "swapped.run")
        with open(swapped, "wb") as f:
            f.write(windows[:program_part_end(windows)] + linux[program_part_end(linux):])
        self.assertEqual(self.program_line(swapped), GENUINE["exe"] % self.version)
        headless = os.path.join(self.dir, "nothing-in-front.run")
        with open(headless, "wb") as f:
            f.write(linux[program_part_end(linux):])
        self.assertEqual(self.program_line(headless), NOT_GENUINE)

    def test_the_locked_program_itself_does_not_vouch_for_itself(self):
        r = run([self.programs[("run", False)], "--info"])
        self.assertEqual(r.returncode, 0)
        self.assertFalse([line for line in r.stdout.splitlines() if line.startswith("program:")])

    def test_what_is_not_a_locked_program(self):
        empty = os.path.join(self.dir, "empty.bin")
        with open(empty, "wb"):
            pass
        cases = [(self.dir + "/missing.run", 3), (empty, 3), (self.data + "/a.txt", 3)]
        for path, code in cases:
            with self.subTest(path=path):
                r = self.open(path, "--info")
                self.assertEqual(r.returncode, code)
                self.assertNotIn("program:", r.stdout)
        # "--open" alone is the desktop's chooser (open_window.py).
        for args in (["--open", ""], ["--open", self.passphrase_run, "--lock", "x"],
                     ["--open", self.passphrase_run, "--info", "--list"]):
            with self.subTest(args=args):
                r = run([QUORVEL, *args])
                self.assertEqual(r.returncode, 64)


NAMES = ["Alice", "Bob", "Zoë"]
PEOPLE = ["alice passphrase", "bob passphrase", "zoe passphrase"]


class OpenPeoplePrograms(unittest.TestCase):
    """Any 2 of 3 people, in programs for both systems opened as data: each
    person named, asked by name on the terminal, or named before each
    descriptor by scripts."""

    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.data = source_folder("qvel-open-people-")
        d = cls.dir = cls.tmp.name
        cls.programs = {}
        names = [a for name in NAMES for a in ("--name", name)]
        for ext in ("run", "exe"):
            program = cls.programs[ext] = "%s/People.%s" % (d, ext)
            r = run([QUORVEL, "--lock", cls.data, "--output", program, "--people", "3",
                     "--needed", "2", *names, "--passphrase-fd", "3", "--passphrase-fd", "4",
                     "--passphrase-fd", "5"],
                    {3 + i: secret + "\n" for i, secret in enumerate(PEOPLE)})
            assert r.returncode == 0, r.stderr
        cls.version = version()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_info_names_every_person(self):
        for ext, program in self.programs.items():
            with self.subTest(ext=ext):
                r = run([QUORVEL, "--open", program, "--info"])
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertIn("\n".join(["Quorvel locked program", GENUINE[ext] % self.version,
                                         "mode: any 2 of 3 people", "person 1: Alice",
                                         "person 2: Bob", "person 3: Zoë", ""]), r.stdout)

    def test_scripts_name_the_person_before_each_descriptor(self):
        by_name = ["--person", "Zoë", "--passphrase-fd", "3", "--person-row", "1",
                   "--passphrase-fd", "4"]
        fds = {3: PEOPLE[2] + "\n", 4: PEOPLE[0] + "\n"}
        for ext, program in self.programs.items():
            with self.subTest(ext=ext):
                out = tempfile.mkdtemp(dir=self.dir, prefix="opened-")
                r = run([QUORVEL, "--open", program, *by_name, "--extract", out], fds)
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, "", "Done. Files extracted to %s\n" % out))
                self.assertEqual(tree(out + "/Data"), tree(self.data))
        r = run([QUORVEL, "--open", self.programs["exe"], "--verify", "--person", "Bob",
                 "--passphrase-fd", "3"], {3: PEOPLE[1] + "\n"})
        self.assertEqual((r.returncode, r.stderr),
                         (1, "quorvel: This file needs the passphrases of 2 of its 3 people\n"))

    def test_with_three_entered_a_wrong_row_is_named_after_any_run(self):
        every = ["--person-row", "1", "--passphrase-fd", "3", "--person-row", "2",
                 "--passphrase-fd", "4", "--person-row", "3", "--passphrase-fd", "5"]
        fds = {3: PEOPLE[0] + "\n", 4: "not bob at all\n", 5: PEOPLE[2] + "\n"}
        named = "The passphrase of Bob did not match; it was cleared.\n"
        program = self.programs["exe"]
        out = tempfile.mkdtemp(dir=self.dir, prefix="opened-")
        r = run([QUORVEL, "--open", program, *every, "--extract", out], fds)
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(r.stderr, "Done. Files extracted to %s %s" % (out, named))
        self.assertEqual(tree(out + "/Data"), tree(self.data))
        r = run([QUORVEL, "--open", program, "--verify", *every], fds)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (0, "OK: 1 files, 1 folders, 5 bytes\n", named))

    def test_the_terminal_asks_each_person_by_name_and_enter_skips(self):
        out = tempfile.mkdtemp(dir=self.dir, prefix="typed-")
        s = Session([QUORVEL, "--open", self.programs["exe"], "--extract", out])
        s.expect("Any 2 of these 3 people open it. Each types their own passphrase.")
        s.expect(GENUINE["exe"] % self.version)
        ask = "Passphrase of %s (Enter to skip): "
        s.answer((ask % "Alice", ""), (ask % "Bob", PEOPLE[1]))
        s.expect("1 of 3 passphrases entered, 2 needed.")
        s.answer((ask % "Zoë", "not zoe at all"))
        s.expect("Wrong passphrases. Each person must enter theirs again.")
        s.answer((ask % "Alice", PEOPLE[0]), (ask % "Bob", ""), (ask % "Zoë", PEOPLE[2]))
        s.expect("Done. Files extracted to " + out)
        self.assertEqual(s.wait(), 0)
        self.assertEqual(tree(out + "/Data"), tree(self.data))
        for secret in PEOPLE:
            self.assertNotIn(secret, s.screen)


if __name__ == "__main__":
    QUORVEL = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
