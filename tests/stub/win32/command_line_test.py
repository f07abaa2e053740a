#!/usr/bin/python3
"""The Windows programs' command lines under Wine: quorvel-cli.exe locks and
the locked program opens as scripts run them, with pipes, and as people type
into Wine's console on a pseudo-terminal.

usage: command_line_test.py QUORVEL_CLI QUORVEL VELSTUB -- WINE...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from terminal_session import ENV, WAIT, Session, tree  # noqa: E402

QUORVEL_CLI = QUORVEL = VELSTUB = ""
WINE = []
PASS1 = "north gate 1"
PASS2 = "south gate 2"
PAIR = PASS1 + "\n" + PASS2 + "\n"
KEYS = ["--passphrase-fd", "0", "--passphrase-fd", "0"]


def win(path):
    """A path of this machine as Wine shows it, with Windows separators."""
    return "Z:" + path.replace("/", "\\")


def run(program, *args, stdin=""):
    """A run from a script: standard handles that are pipes."""
    r = subprocess.run(WINE + [program, *args], input=stdin.encode(), capture_output=True,
                       env=ENV, timeout=WAIT)
    return r.returncode, r.stdout.decode().replace("\r\n", "\n"), r.stderr.decode().replace(
        "\r\n", "\n")


def screen_text(screen):
    """What Wine's console drew, without its cursor sequences."""
    screen = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), screen)
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r", "", screen)


class WineConsole(Session):
    """The program on Wine's console, which draws on a pseudo-terminal."""

    def __init__(self, args):
        # The emulator's first word is found on PATH; the session runs a path.
        super().__init__([shutil.which(WINE[0])] + WINE[1:] + args)

    def expect(self, text):
        deadline = time.monotonic() + WAIT
        while text not in screen_text(self.screen)[self.seen:]:
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                raise AssertionError("never shown: %r\nscreen:\n%s" % (text, self.screen))
        self.seen = screen_text(self.screen).index(text, self.seen) + len(text)

    def answer(self, keys):
        """Keys typed once the console reads: Wine's console takes the
        terminal over (no echo of its own) only when the program reads, and
        what came before would be the terminal's."""
        deadline = time.monotonic() + WAIT
        while termios.tcgetattr(self.fd)[3] & termios.ECHO:
            if time.monotonic() > deadline:
                raise AssertionError("the console never read:\n" + self.screen)
            self._read(0.02)
        self.type(keys)


class WindowsCommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="qvel-wcli-")
        d = cls.dir = cls.tmp.name
        # Non-ASCII names inside what is locked, under a plain folder name.
        for root in ("plain", "Dätä ñ"):
            os.makedirs(d + "/" + root + "/süb/empty ß")
            with open(d + "/" + root + "/ü €.txt", "w", encoding="utf-8") as f:
                f.write("hello")
            with open(d + "/" + root + "/süb/b.bin", "wb") as f:
                f.write(bytes(range(256)) * 800)
        cls.source = tree(d + "/plain")
        code, out, err = run(QUORVEL_CLI, "--lock", win(d + "/plain"), "--output",
                             win(d + "/plain.exe"), *KEYS, stdin=PAIR)
        if code != 0:
            raise AssertionError("quorvel-cli.exe --lock: %d %s %s" % (code, out, err))
        cls.program = d + "/plain.exe"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self, name):
        path = os.path.join(self.dir, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def assertExtracted(self, folder, root):
        self.assertEqual(tree(folder + "/" + root), self.source)

    def test_non_ascii_source_and_output(self):
        # Needs UTF-16 paths in the lock run (the source's check and the
        # output's name): until then the lock refuses the source.
        d = self.dir
        code, out, err = run(QUORVEL_CLI, "--lock", win(d + "/Dätä ñ"), "--output",
                             win(d + "/Ölé"), *KEYS, stdin=PAIR)
        self.assertEqual((code, out), (0, ""))
        self.assertTrue(err.startswith("Locked program saved to:\n"), err)
        self.assertTrue(os.path.isfile(d + "/Ölé.exe"))
        target = self.fresh("Zïel")
        code, out, err = run(d + "/Ölé.exe", "--extract", win(target), *KEYS, "--quiet",
                             stdin=PAIR)
        self.assertEqual((code, out, err), (0, "", ""))
        self.assertExtracted(target, "Dätä ñ")

    def test_passphrases_on_standard_input_one_line_each(self):
        target = self.fresh("Ausgabe ö")
        code, out, err = run(self.program, "--extract", win(target), *KEYS, stdin=PAIR)
        self.assertEqual((code, out), (0, ""))
        self.assertTrue(err.splitlines()[-1].startswith("Done. Files extracted to "), err)
        self.assertExtracted(target, "plain")

        # The second person's line first: wrong, and nothing more is written.
        again = self.fresh("wrong")
        code, out, err = run(self.program, "--extract", win(again), *KEYS,
                             stdin=PASS2 + "\n" + PASS1 + "\n")
        self.assertEqual(code, 2)
        self.assertEqual(err, "qvel: Wrong passphrases.\n")
        self.assertFalse(os.path.exists(again + "/plain/süb"))

    def test_info_of_the_empty_stub(self):
        code, out, err = run(VELSTUB, "--info")
        self.assertEqual((code, err), (3, ""))
        self.assertEqual(out, "Quorvel self-extracting stub\nThere is nothing inside this file. "
                         "It is only the empty shell that Quorvel builds locked files from.\n")

    def test_list_and_verify_write_nothing(self):
        before = tree(self.dir)
        code, out, err = run(self.program, "--list", *KEYS, stdin=PAIR)
        self.assertEqual((code, err), (0, ""))
        lines = out.replace("\\", "/").splitlines()
        # Each entry: its size (or "folder"), its time, its name.
        entries = [(e[0], e[2]) for e in (line.split("\t") for line in lines[:-1])]
        self.assertEqual(entries[0], ("folder", "plain"))
        self.assertIn(("5", "plain/ü €.txt"), entries)
        self.assertIn(("folder", "plain/süb/empty ß"), entries)
        self.assertEqual(lines[-1], "2 files, 3 folders, 204805 bytes")
        code, out, err = run(self.program, "--verify", *KEYS, stdin=PAIR)
        self.assertEqual((code, out, err), (0, "OK: 2 files, 3 folders, 204805 bytes\n", ""))
        self.assertEqual(tree(self.dir), before)

    def test_usage_errors(self):
        # Only standard input can hand passphrases over on Windows.
        code, out, err = run(self.program, "--passphrase-fd", "3", "--passphrase-fd", "0")
        self.assertEqual((code, out), (64, ""))
        self.assertEqual(err, "qvel: --passphrase-fd takes only 0 (standard input) here, not 3\n"
                         "Try 'plain.exe --help'.\n")
        code, out, err = run(QUORVEL_CLI, "--lock", win(self.dir + "/plain"))
        self.assertEqual((code, err), (64, "quorvel: --lock needs --output FILE\n"
                                           "Try 'quorvel-cli.exe --help'.\n"))
        # The window program points at its console twin.
        code, out, err = run(QUORVEL, "--lock", win(self.dir + "/plain"))
        self.assertEqual((code, out), (64, ""))
        self.assertIn("the command line is quorvel-cli.exe", err)
        code, out, err = run(QUORVEL_CLI, "--help")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith("Usage: quorvel-cli.exe --lock SOURCE "), out)
        self.assertIn("  --for SYSTEM        linux or windows", out)
        self.assertIn("  --passphrase-fd 0   read one passphrase line from standard input", out)

    def test_console_questions_are_not_echoed(self):
        target = self.fresh("typed")
        s = WineConsole([self.program, "--terminal"])
        s.expect("First passphrase: ")
        s.answer(PASS1 + "\r")
        s.expect("Second passphrase: ")
        s.answer(PASS2 + "\r")
        s.expect("Extract to folder [")
        s.answer(win(target) + "\r")
        s.expect("Done. Files extracted to ")
        self.assertEqual(s.wait(), 0)
        shown = screen_text(s.screen)
        # What is not secret is echoed: the console shows what is typed.
        self.assertIn("]: " + win(target) + "\n", shown)
        for secret in (PASS1, PASS2):
            self.assertNotIn(secret, shown)
        self.assertExtracted(target, "plain")

    def test_ctrl_c_during_a_large_extraction(self):
        big = self.fresh("big")
        os.makedirs(big + "/data")
        with open(big + "/data/first.txt", "w") as f:
            f.write("whole")
        with open(big + "/data/huge.bin", "wb") as f:
            f.truncate(1 << 30)
        code, out, err = run(QUORVEL_CLI, "--lock", win(big + "/data"), "--output",
                             win(big + "/big.exe"), *KEYS, stdin=PAIR)
        self.assertEqual((code, out), (0, ""))
        target = big + "/out"
        s = WineConsole([big + "/big.exe", "--extract", win(target)])
        s.expect("First passphrase: ")
        s.answer(PASS1 + "\r")
        s.expect("Second passphrase: ")
        s.answer(PASS2 + "\r")
        s.expect("% of the payload, ")
        s.type("\x03")
        s.expect("qvel: Stopped.")
        self.assertEqual(s.wait(), 130)
        # What was whole stays; nothing half-written is left, under any name.
        self.assertEqual(tree(target), {"data/": None, "data/first.txt": tree(big)["data/first.txt"]})
        shutil.rmtree(big)

    def test_ctrl_c_at_a_question_makes_nothing(self):
        output = self.dir + "/never"
        s = WineConsole([QUORVEL_CLI, "--lock", win(self.dir + "/plain"), "--output", win(output)])
        s.expect("First person's passphrase: ")
        s.answer("\x03")
        self.assertEqual(s.wait(), 130)
        self.assertFalse(os.path.exists(output + ".exe"))


    def test_quorvel_cli_opens_locked_programs_of_both_systems_without_running_them(self):
        version = run(QUORVEL_CLI, "--version")[1].split()[-1]
        linux = self.dir + "/plain.run"
        code, out, err = run(QUORVEL_CLI, "--lock", win(self.dir + "/plain"), "--output",
                             win(linux), *KEYS, stdin=PAIR)
        # What the runs did is said on standard error.
        self.assertEqual(code, 0, err)
        # The Linux program cannot run here: it is only ever read.
        for program, system in ((self.program, "Windows"), (linux, "Linux")):
            with self.subTest(system=system):
                code, out, err = run(QUORVEL_CLI, "--open", win(program), "--info")
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out.splitlines()[:2], [
                    "Quorvel locked program", "program: genuine velstub %s for %s" % (version,
                                                                                     system)])
                code, out, err = run(QUORVEL_CLI, "--open", win(program), "--list", *KEYS,
                                     stdin=PAIR)
                self.assertEqual((code, err), (0, ""))
                self.assertIn("plain\\süb\\b.bin", out.replace("/", "\\"))
                code, out, err = run(QUORVEL_CLI, "--open", win(program), "--verify", *KEYS,
                                     stdin=PAIR)
                self.assertEqual((code, err), (0, ""))
                self.assertTrue(out.startswith("OK: 2 files, 3 folders, "), out)
                target = self.fresh("opened " + system)
                code, out, err = run(QUORVEL_CLI, "--open", win(program), "--extract",
                                     win(target), *KEYS, stdin=PAIR)
                self.assertEqual(code, 0, err)
                self.assertExtracted(target, "plain")
        changed = self.dir + "/changed.exe"
        with open(self.program, "rb") as f:
            data = bytearray(f.read())
        data[1000] ^= 1
        with open(changed, "wb") as f:
            f.write(data)
        code, out, err = run(QUORVEL_CLI, "--open", win(changed), "--info")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out.splitlines()[1], "program: not this version's velstub (another "
                         "version, or changed): do not run it; open it with quorvel --open")

    def test_any_two_of_three_people_from_scripts_and_at_the_console(self):
        names = ["Alice", "Bob", "Zoë"]
        secrets = ["alice passphrase", "bob passphrase", "zoe passphrase"]
        people = self.dir + "/people.exe"
        code, out, err = run(QUORVEL_CLI, "--lock", win(self.dir + "/plain"), "--output",
                             win(people), "--people", "3", "--needed", "2",
                             *[a for name in names for a in ("--name", name)],
                             *["--passphrase-fd", "0"] * 3,
                             stdin="".join(secret + "\n" for secret in secrets))
        self.assertEqual((code, out), (0, ""), err)
        code, out, err = run(QUORVEL_CLI, "--open", win(people), "--info")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("mode: any 2 of 3 people\nperson 1: Alice\nperson 2: Bob\n"
                      "person 3: Zoë\n", out)
        # A script names the person before each line of standard input.
        target = self.fresh("opened people")
        code, out, err = run(QUORVEL_CLI, "--open", win(people), "--extract", win(target),
                             "--person", "Zoë", "--passphrase-fd", "0", "--person-row", "1",
                             "--passphrase-fd", "0", stdin=secrets[2] + "\n" + secrets[0] + "\n")
        self.assertEqual((code, out), (0, ""), err)
        self.assertExtracted(target, "plain")
        # At the console each person is asked by name, and Enter skips one.
        typed = self.fresh("typed people")
        s = WineConsole([QUORVEL_CLI, "--open", win(people), "--extract", win(typed)])
        for name, keys in zip(names, ["", secrets[1], secrets[2]]):
            s.expect("Passphrase of %s (Enter to skip): " % name)
            s.answer(keys + "\r")
        s.expect("Done. Files extracted to ")
        self.assertEqual(s.wait(), 0)
        for secret in secrets:
            self.assertNotIn(secret, screen_text(s.screen))
        self.assertExtracted(typed, "plain")


if __name__ == "__main__":
    split = sys.argv.index("--")
    QUORVEL_CLI, QUORVEL, VELSTUB = sys.argv[1:4]
    WINE = sys.argv[split + 1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
