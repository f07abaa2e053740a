#!/usr/bin/python3
"""A locked program in the terminal, driven through a pseudo-terminal as two
people would type into it, and its command line as scripts use it.

usage: stub_cli_test.py VELSTUB MAKE_LOCKED
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from terminal_session import Session, run, tree  # noqa: E402

VELSTUB = ""
MAKE_LOCKED = ""
PASS1 = "north gate 1"
PASS2 = "south gate 2"
WRONG = "west gate 3"


def utc(ns):
    """A time as --list shows it: UTC to the second, rounded down."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(ns // 10**9))


class StubTerminal(unittest.TestCase):
    PAIR = (("First passphrase: ", PASS1), ("Second passphrase: ", PASS2))

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="qvel-cli-")
        d = cls.dir = cls.tmp.name
        # What the payload holds is the folder "data" itself, so extraction
        # gives what "src" holds.
        os.makedirs(d + "/src/data/sub/empty")
        with open(d + "/src/data/a.txt", "w") as f:
            f.write("hello")
        with open(d + "/src/data/sub/b.bin", "wb") as f:
            f.write(os.urandom(300000))
        cls.source = tree(d + "/src")
        cls.stub = d + "/velstub"
        shutil.copy(VELSTUB, cls.stub)
        cls.make(d + "/pass.run", "pass", PASS1, PASS2)
        with open(d + "/right.qkey", "wb") as f:
            f.write(os.urandom(64))
        with open(d + "/wrong.qkey", "wb") as f:
            f.write(os.urandom(64))
        cls.make(d + "/key.run", "key", d + "/right.qkey", "chacha20-poly1305")
        # A script and a folder with times of their own, to the nanosecond,
        # one of them before 1970.
        os.makedirs(d + "/dated/data/docs")
        with open(d + "/dated/data/run.sh", "w") as f:
            f.write("#!/bin/sh\necho hi\n")
        os.chmod(d + "/dated/data/run.sh", 0o755)
        with open(d + "/dated/data/docs/note.txt", "w") as f:
            f.write("note")
        cls.dated = {"data/run.sh": 1262304000123456789, "data/docs/note.txt": -86400 * 10**9,
                     "data/docs": 978307200000000001, "data": 1009843200999999999}
        for rel, ns in cls.dated.items():
            os.utime(d + "/dated/" + rel, ns=(ns, ns))
        cls.make(d + "/dated.run", "pass", PASS1, PASS2, source=d + "/dated/data")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def make(cls, out, *how, source=None):
        subprocess.run([MAKE_LOCKED, VELSTUB, source or cls.dir + "/src/data", out, *how],
                       check=True)

    def fresh(self, name):
        path = os.path.join(self.dir, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def assertExtracted(self, folder):
        self.assertEqual(tree(folder), self.source)

    def assertNeverShown(self, session, *secrets):
        for secret in secrets:
            self.assertNotIn(secret, session.screen)

    def test_wrong_pair_then_right_pair(self):
        out = self.fresh("out-pair")
        s = Session([self.dir + "/pass.run", "--terminal"])
        s.expect("This file is locked\r\n")
        s.expect("Two people are needed to open it. Each person types their own passphrase "
                 "and presses Unlock.\r\n".replace(" and presses Unlock", ""))
        s.expect("Payload: ")
        s.expect(" encrypted.\r\n")
        s.expect("First passphrase: ")
        s.type(PASS1 + "\n")
        s.expect("First passphrase entered. Waiting for the second person.")
        s.expect("Second passphrase: ")
        s.type(WRONG + "\n")
        s.expect("Both passphrases entered.\r\n")
        s.expect("Extract to folder [%s/]: " % self.dir)
        s.type(out + "\n")
        s.expect("qvel: Wrong passphrases. Both people type theirs again.")
        s.expect("First passphrase: ")
        s.type(PASS1 + "\n")
        s.expect("Second passphrase: ")
        s.type(PASS2 + "\n")
        s.expect("Done. Files extracted to " + out)
        self.assertEqual(s.wait(), 0)
        self.assertNeverShown(s, PASS1, PASS2, WRONG)
        self.assertNotIn("Extract to folder", s.screen[s.screen.index("Wrong"):])
        self.assertExtracted(out)

    def test_without_a_display_the_terminal_is_chosen_and_enter_keeps_the_folder(self):
        home = self.fresh("home")
        os.makedirs(home)
        shutil.copy(self.dir + "/pass.run", home + "/photos.run")
        s = Session([home + "/photos.run"])
        s.expect("This file is locked")
        s.expect("First passphrase: ")
        s.type(PASS1 + "\n")
        s.expect("Second passphrase: ")
        s.type(PASS2 + "\n")
        s.expect("Extract to folder [%s/]: " % home)
        s.type("\n")
        s.expect("Done. Files extracted to %s/" % home)
        self.assertEqual(s.wait(), 0)
        got = tree(home)
        del got["photos.run"]
        self.assertEqual(got, self.source)

    def test_three_wrong_pairs_give_up(self):
        out = self.fresh("out-wrong")
        s = Session([self.dir + "/pass.run", "--extract", out])
        for round in range(3):
            s.expect("First passphrase: ")
            s.type(PASS2 + "\n")
            s.expect("Second passphrase: ")
            s.type(PASS1 + "\n")
            s.expect("qvel: Wrong passphrases." + (" Both people type theirs again." if round < 2
                                                   else "\r\n"))
        self.assertEqual(s.wait(), 2)
        # The last word is that it gave up, not that anybody should type again.
        self.assertEqual(s.screen.count("type theirs again"), 2)
        self.assertNotIn("Extract to folder", s.screen)
        self.assertEqual(s.screen.count("First passphrase: "), 3)
        self.assertEqual(tree(out) if os.path.exists(out) else {}, {})

    def test_an_empty_passphrase_is_asked_again(self):
        out = self.fresh("out-empty")
        s = Session([self.dir + "/pass.run", "--extract", out])
        s.expect("First passphrase: ")
        s.type("\n")
        s.expect("qvel: The passphrase is empty.")
        s.expect("First passphrase: ")
        s.type(PASS1 + "\n")
        s.expect("Second passphrase: ")
        s.type(PASS2 + "\n")
        s.expect("Done.")
        self.assertEqual(s.wait(), 0)
        self.assertExtracted(out)

    def test_key_file_program(self):
        out = self.fresh("out-key")
        s = Session([self.dir + "/key.run", "--terminal"])
        s.expect("This file opens with a keyfile.")
        s.expect("Keyfile: ")
        s.type(self.dir + "/wrong.qkey\n")
        s.expect("Extract to folder [")
        s.type(out + "\n")
        s.expect("qvel: Wrong keyfile.")
        s.expect("Keyfile: ")
        s.type(self.dir + "/missing.qkey\n")
        s.expect("qvel: No such file: %s/missing.qkey" % self.dir)
        s.expect("Keyfile: ")
        s.type(self.dir + "/right.qkey\n")
        s.expect("Done. Files extracted to " + out)
        self.assertEqual(s.wait(), 0)
        self.assertExtracted(out)

        # Given on the command line: no question at all, and a wrong one is final.
        again = self.fresh("out-key2")
        r = run([self.dir + "/key.run", "--key-file", self.dir + "/right.qkey", "--extract", again])
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertIn("Done. Files extracted to " + again, r.stderr)
        self.assertExtracted(again)
        r = run([self.dir + "/key.run", "--key-file", self.dir + "/wrong.qkey", "--extract", again])
        self.assertEqual((r.returncode, r.stderr), (2, "qvel: Wrong keyfile.\n"))

    def test_key_file_that_is_no_file(self):
        d = self.dir
        os.mkfifo(d + "/fifo.qkey")
        cases = [
            (d + "/missing.qkey", "No such file: %s/missing.qkey" % d),
            (d, "That is a folder, not a keyfile: " + d),
            (d + "/fifo.qkey", "That is a pipe, not a keyfile: %s/fifo.qkey" % d),
            ("/dev/null", "That is a device, not a keyfile: /dev/null"),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                out = self.fresh("out-nokey")
                r = run([d + "/key.run", "--key-file", path, "--extract", out])
                self.assertEqual((r.returncode, r.stderr), (1, "qvel: %s\n" % message))
                self.assertFalse(os.path.exists(out))

    def test_ctrl_c_during_a_large_extraction(self):
        big = self.fresh("big")
        os.makedirs(big)
        with open(big + "/first.txt", "w") as f:
            f.write("whole")
        with open(big + "/huge.bin", "wb") as f:
            f.truncate(1 << 30)
        self.make(self.dir + "/big.run", "pass", PASS1, PASS2, source=big)
        out = self.fresh("out-big")
        s = Session([self.dir + "/big.run", "--extract", out])
        s.expect("First passphrase: ")
        s.type(PASS1 + "\n")
        s.expect("Second passphrase: ")
        s.type(PASS2 + "\n")
        # A file gets its name only once it is whole: the first one named, the
        # run is inside the large one.
        s.until(lambda: os.path.exists(out + "/big/first.txt"), "big/first.txt extracted")
        s.type("\x03")
        s.expect("qvel: Stopped.")
        self.assertEqual(s.wait(), 130)
        # Every file under a real name is whole; nothing half-written is left,
        # under any name.
        got = tree(out)
        want = {"big/": None, "big/first.txt": hashlib.sha256(b"whole").hexdigest()}
        if "big/huge.bin" in got:
            want["big/huge.bin"] = hashlib.sha256(bytes(1 << 30)).hexdigest()
        self.assertEqual(got, want)

    def test_scripts_hand_passphrases_over_on_descriptors(self):
        out = self.fresh("out-fd")
        args = [self.dir + "/pass.run", "--passphrase-fd", "3", "--passphrase-fd", "4",
                "--extract", out]
        r = run(args, {3: PASS1 + "\n", 4: PASS2 + "\n"})
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(r.stderr.splitlines()[-1], "Done. Files extracted to " + out)
        self.assertExtracted(out)
        # --quiet: not a word when all goes well.
        r = run(args + ["--overwrite", "--quiet"], {3: PASS1 + "\n", 4: PASS2 + "\n"})
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assertExtracted(out)

        # Both on one descriptor, one line each; the files are there now.
        one = args[:4] + ["3"] + args[5:]
        r = run(one, {3: PASS1 + "\n" + PASS2 + "\n"})
        self.assertEqual(r.returncode, 1)
        self.assertIn("qvel: Already exists (not overwritten): ", r.stderr)
        r = run(one + ["--overwrite"], {3: PASS1 + "\n" + PASS2 + "\n"})
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertExtracted(out)

        r = run(args, {3: PASS2 + "\n", 4: PASS1 + "\n"})
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, "qvel: Wrong passphrases.\n")
        r = run(args + ["--quiet"], {3: "\n", 4: PASS2 + "\n"})
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "qvel: The passphrase is empty.\n")

    def test_info(self):
        r = run([self.dir + "/pass.run", "--info"])
        size = os.path.getsize(self.dir + "/pass.run") - os.path.getsize(VELSTUB) - 16
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "Quorvel locked program\nmode: passphrases\ncipher: aes-256-gcm\n"
                         "iterations: 100000\ncompressed: yes\npayload: %d bytes\n" % size)
        r = run([self.dir + "/key.run", "--info"])
        self.assertEqual(r.returncode, 0)
        self.assertIn("mode: key file\ncipher: chacha20-poly1305\n", r.stdout)
        r = run([self.stub, "--info"])
        self.assertEqual((r.returncode, r.stderr), (3, ""))
        self.assertEqual(r.stdout, "Quorvel self-extracting stub\nThere is nothing inside this "
                         "file. It is only the empty shell that Quorvel builds locked files from.\n")

    def flipped(self):
        """A copy with one byte flipped near the end of its payload."""
        path = self.dir + "/flipped.run"
        shutil.copy(self.dir + "/pass.run", path)
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) - 16 - 20)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x01]))
        return path

    def test_list_and_verify_write_nothing(self):
        keys = ["--passphrase-fd", "3", "--passphrase-fd", "3"]
        pair = {3: PASS1 + "\n" + PASS2 + "\n"}
        before = sorted(os.listdir(self.dir))
        expected = []
        for name, digest in tree(self.dir + "/src").items():
            path = self.dir + "/src/" + name
            size = "folder" if digest is None else str(os.path.getsize(path))
            when = utc(os.stat(path).st_mtime_ns)
            expected.append("%s\t%s\t%s" % (size, when, name.rstrip("/")))
        summary = "2 files, 3 folders, 300005 bytes"

        r = run([self.dir + "/pass.run", "--list", *keys], pair)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        self.assertEqual(sorted(lines[:-1]), sorted(expected))
        self.assertTrue(lines[0].startswith("folder\t") and lines[0].endswith("Z\tdata"), lines[0])
        self.assertEqual(lines[-1], summary)
        r = run([self.dir + "/pass.run", "--verify", *keys], pair)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "OK: " + summary + "\n", ""))
        r = run([self.dir + "/key.run", "--verify", "--key-file", self.dir + "/right.qkey"])
        self.assertEqual((r.returncode, r.stdout), (0, "OK: " + summary + "\n"))
        r = run([self.dir + "/pass.run", "--verify", *keys], {3: PASS2 + "\n" + PASS1 + "\n"})
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertEqual(r.stderr, "qvel: Wrong passphrases.\n")

        flipped = self.flipped()
        self.assertEqual(run([flipped, "--info"]).returncode, 0)
        for how in ("--verify", "--list"):
            with self.subTest(how=how):
                r = run([flipped, how, *keys], pair)
                self.assertEqual(r.returncode, 3)
                self.assertEqual(r.stderr, "qvel: Damaged or tampered data\n")
                self.assertNotIn("OK:", r.stdout)
        # Extraction stops there too, with the same status, leaving only
        # files that were whole.
        out = self.fresh("out-flipped")
        r = run([flipped, "--extract", out, *keys], pair)
        got = tree(out)
        whole = sum(1 for digest in got.values() if digest is not None)
        self.assertEqual((r.returncode, r.stderr), (3, "qvel: Damaged or tampered data. %d file%s "
                         "before the damage %s extracted whole into %s; the rest was not "
                         "extracted.\n" % (whole, "" if whole == 1 else "s",
                                            "was" if whole == 1 else "were", out)))
        for name, digest in got.items():
            self.assertEqual(digest, self.source[name], name)
        shutil.rmtree(out)
        for how in ("--verify", "--list"):
            r = run([self.stub, how, *keys], pair)
            self.assertEqual(r.returncode, 3)
            self.assertEqual(r.stdout, "")
            self.assertIn("Quorvel self-extracting stub", r.stderr)
        os.remove(flipped)
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_times_and_the_run_bit_come_back(self):
        keys = ["--passphrase-fd", "3", "--passphrase-fd", "3"]
        pair = {3: PASS1 + "\n" + PASS2 + "\n"}
        out = self.fresh("out-dated")
        r = run([self.dir + "/dated.run", "--extract", out, *keys], pair)
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        for rel, ns in self.dated.items():
            self.assertEqual(os.lstat(out + "/" + rel).st_mtime_ns, ns, rel)
        self.assertEqual(os.stat(out + "/data/run.sh").st_mode & 0o7777, 0o700)
        self.assertEqual(os.stat(out + "/data/docs/note.txt").st_mode & 0o7777, 0o600)
        ran = subprocess.run([out + "/data/run.sh"], capture_output=True)
        self.assertEqual(ran.stdout, b"hi\n")

        r = run([self.dir + "/dated.run", "--list", *keys], pair)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout.splitlines(), [
            "folder\t2002-01-01T00:00:00Z\tdata",
            "folder\t2001-01-01T00:00:00Z\tdata/docs",
            "4\t1969-12-31T00:00:00Z\tdata/docs/note.txt",
            "18\t2010-01-01T00:00:00Z\tdata/run.sh",
            "2 files, 2 folders, 22 bytes",
        ])

    def test_list_asks_on_the_terminal_and_keeps_its_output_clean(self):
        s = Session([self.dir + "/pass.run", "--list"])
        s.expect("First passphrase: ")
        s.type(PASS1 + "\n")
        s.expect("Second passphrase: ")
        s.type(PASS2 + "\n")
        s.expect("2 files, 3 folders, 300005 bytes")
        self.assertEqual(s.wait(), 0)
        self.assertNotIn("entered", s.screen)
        self.assertNotIn("Extract to folder", s.screen)

    def test_exit_codes(self):
        d = self.dir
        damaged = d + "/damaged.run"
        shutil.copy(d + "/pass.run", damaged)
        with open(damaged, "r+b") as f:
            f.seek(os.path.getsize(VELSTUB) + 5)
            f.write(b"\x02")
        cases = [
            ([d + "/pass.run", "--version"], None, 0),
            ([d + "/pass.run", "--passphrase-fd", "3", "--passphrase-fd", "3", "--extract",
              self.fresh("out-codes")], {3: PASS1 + "\n" + PASS2 + "\n"}, 0),
            ([d + "/pass.run", "--passphrase-fd", "3", "--passphrase-fd", "3", "--extract",
              d + "/src/data/a.txt/below"], {3: PASS1 + "\n" + PASS2 + "\n"}, 1),
            ([d + "/pass.run", "--passphrase-fd", "3", "--passphrase-fd", "3", "--extract",
              self.fresh("out-codes2")], {3: PASS1 + "\n" + WRONG + "\n"}, 2),
            ([self.stub, "--terminal"], None, 3),
            ([damaged, "--info"], None, 3),
            ([d + "/pass.run"], None, 4),
            ([d + "/pass.run", "--terminal"], None, 4),
            ([d + "/pass.run", "--list-all"], None, 64),
            ([d + "/pass.run", "extra"], None, 64),
            ([d + "/pass.run", "--info", "--extract", "x"], None, 64),
            ([d + "/pass.run", "--list", "--verify"], None, 64),
            ([d + "/pass.run", "--verify", "--overwrite"], None, 64),
            ([d + "/pass.run", "--info", "--key-file", d + "/right.qkey"], None, 64),
            ([d + "/pass.run", "--passphrase-fd", "3"], None, 64),
            ([d + "/pass.run", "--passphrase-fd", "three", "--passphrase-fd", "4"], None, 64),
            ([d + "/pass.run", "--key-file", d + "/right.qkey"], None, 64),
            ([d + "/key.run", "--passphrase-fd", "3", "--passphrase-fd", "4"], None, 64),
        ]
        for args, fds, code in cases:
            with self.subTest(args=args[1:]):
                r = run(args, fds)
                self.assertEqual(r.returncode, code, r.stderr)
                if code in (1, 4, 64):
                    self.assertTrue(r.stderr.startswith("qvel: "), r.stderr)
                if code == 64:
                    self.assertTrue(r.stderr.endswith("Try '%s --help'.\n"
                                                      % os.path.basename(args[0])), r.stderr)

    def test_no_display_and_no_terminal_say_what_the_file_is(self):
        said = {}
        for name in ("pass.run", "key.run", "velstub"):
            r = run([self.dir + "/" + name])
            self.assertEqual(r.returncode, 4)
            self.assertEqual(r.stdout, "")
            self.assertEqual(r.stderr.count("\n"), 1)
            said[name] = r.stderr
        prefix = "qvel: cannot open the display, and there is no terminal to ask on: "
        self.assertEqual(said["pass.run"], prefix + "pass.run is a Quorvel locked program (two "
                         "passphrases); run it in a terminal to open it there\n")
        self.assertIn("pass.run is a Quorvel locked program (a key file)".replace("pass", "key"),
                      said["key.run"])
        self.assertEqual(said["velstub"], prefix + "velstub is the empty Quorvel stub, with "
                         "nothing inside\n")

    def assertNoWindowWords(self, screen):
        for word in ("press", "Press", " box", "button", "Choose", "Unlock."):
            self.assertNotIn(word, screen)

    def assertProgressEnded(self, screen):
        """Whatever follows a progress line starts where the line was cleared:
        no line of the screen shows progress and other text together, and
        none is left standing at the end."""
        for line in screen.split("\n"):
            shown = line.rstrip("\r").rsplit("\r", 1)[-1]
            for word in ("Unlocking...", "Extracting...", "Checking...", "% of the payload"):
                self.assertNotIn(word, shown, repr(line))

    def big(self):
        path = self.dir + "/big4.run"
        if not os.path.exists(path):
            src = self.fresh("big4")
            os.makedirs(src + "/Familie")
            for i in range(4):
                with open("%s/Familie/%d.bin" % (src, i), "wb") as f:
                    f.write(os.urandom(4 << 20))
            self.make(path, "pass", PASS1, PASS2, source=src)
        return path

    def test_sessions_speak_the_terminals_words_and_end_their_progress(self):
        out = self.fresh("out-words")
        s = Session([self.big(), "--terminal"])
        s.expect("First passphrase: ")
        s.type("\n")
        s.expect("qvel: The passphrase is empty.")
        s.answer(*self.PAIR)
        s.expect("Extract to folder [")
        s.type(out + "\n")
        s.expect("Done. Files extracted to " + out)
        self.assertEqual(s.wait(), 0)
        self.assertNoWindowWords(s.screen)
        self.assertProgressEnded(s.screen)

        s = Session([self.big(), "--list"])
        s.answer(*self.PAIR)
        s.expect("4 files, 2 folders, ")
        self.assertEqual(s.wait(), 0)
        self.assertIn("folder\t", s.screen)
        self.assertNoWindowWords(s.screen)
        self.assertProgressEnded(s.screen)

        # The key file's questions too, and the last wrong pair gives up.
        s = Session([self.dir + "/key.run", "--extract", self.fresh("out-words2")])
        s.expect("Keyfile: ")
        s.type("\n")
        s.expect("qvel: No key file was given: type its path.")
        s.expect("Keyfile: ")
        s.type(self.dir + "/right.qkey\n")
        s.expect("Done.")
        self.assertEqual(s.wait(), 0)
        self.assertNoWindowWords(s.screen)

    def test_quiet_asks_its_questions_and_says_nothing_else(self):
        out = self.fresh("out-quiet")
        said = self.dir + "/quiet.stdout"
        s = Session([self.big(), "--quiet", "--extract", out], stdout=said)
        s.answer(*self.PAIR)
        self.assertEqual(s.wait(), 0)
        self.assertEqual(s.screen.replace("\r", "").replace("\n", ""),
                         "First passphrase: Second passphrase: ")
        with open(said) as f:
            self.assertEqual(f.read(), "")
        self.assertEqual(len(os.listdir(out + "/big4/Familie")), 4)
        # Errors still say themselves.
        s = Session([self.big(), "--quiet", "--extract", out], stdout=said)
        s.answer(*self.PAIR)
        s.expect("qvel: Already exists (not overwritten): ")
        self.assertEqual(s.wait(), 1)
        with open(said) as f:
            self.assertEqual(f.read(), "")
        # Without a terminal, no progress line at all.
        r = run([self.big(), "--verify", "--passphrase-fd", "3", "--passphrase-fd", "3"],
                {3: PASS1 + "\n" + PASS2 + "\n"})
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_a_program_cut_short_is_incomplete(self):
        cut = self.dir + "/cut.run"
        size = os.path.getsize(self.dir + "/pass.run")
        incomplete = ("qvel: This locked program is incomplete: it was cut short, perhaps while "
                      "it was downloaded or copied. Get it again.\n")
        for length in (os.path.getsize(VELSTUB) + 1, size // 2 + os.path.getsize(VELSTUB) // 2,
                       size - 16, size - 3):
            with self.subTest(length=length):
                with open(self.dir + "/pass.run", "rb") as f:
                    data = f.read(length)
                with open(cut, "wb") as f:
                    f.write(data)
                os.chmod(cut, 0o755)
                for how in (["--info"], ["--verify", "--passphrase-fd", "3", "--passphrase-fd", "3"],
                            ["--extract", self.fresh("out-cut"), "--passphrase-fd", "3",
                             "--passphrase-fd", "3"]):
                    r = run([cut, *how], {3: PASS1 + "\n" + PASS2 + "\n"})
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (3, "", incomplete), how)
        os.remove(cut)
        # The stub alone is still the empty stub.
        r = run([self.stub, "--info"])
        self.assertEqual(r.returncode, 3)
        self.assertIn("empty shell", r.stdout)

    def test_help_lists_every_option(self):
        r = run([self.dir + "/pass.run", "--help"])
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Usage: pass.run "))
        for option in ("--terminal", "--extract DIR", "--overwrite", "--key-file FILE",
                       "--passphrase-fd N", "--info", "--list", "--verify", "--quiet", "--help",
                       "--version"):
            self.assertIn("  " + option, r.stdout)
        self.assertLessEqual(len(r.stdout.splitlines()), 40)


if __name__ == "__main__":
    VELSTUB, MAKE_LOCKED = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
