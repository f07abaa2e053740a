#!/usr/bin/python3
"""quorvel --lock in a terminal, driven through a pseudo-terminal as two people
would type into it, and from scripts with passphrases on descriptors; each
program made is opened again by its own command line. Windows programs made
here are read back by the outside readers of tests/interop/windows_program.py.

usage: lock_cli_test.py QUORVEL ICO
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))
from terminal_session import ENV, WAIT, Session, run, source_folder, tree  # noqa: E402
import windows_program  # noqa: E402

QUORVEL = ""
ICO = ""
PASS1 = "north gate 1"
PASS2 = "south gate 2"


class LockTerminal(unittest.TestCase):
    def setUp(self):
        self.tmp, self.data = source_folder("qvel-lock-")
        self.dir = self.tmp.name
        os.makedirs(self.data + "/sub")
        with open(self.data + "/sub/b.bin", "wb") as f:
            f.write(os.urandom(100000))

    def tearDown(self):
        self.tmp.cleanup()

    def lock(self, *extra, lines=PASS1 + "\n" + PASS2 + "\n"):
        fds = {3: lines} if lines is not None else None
        pass_fds = ["--passphrase-fd", "3", "--passphrase-fd", "3"] if lines is not None else []
        return run([QUORVEL, "--lock", self.data, *pass_fds, *extra], fds)

    def assertOpens(self, program, *how, fds=None):
        out = tempfile.mkdtemp(dir=self.dir, prefix="opened-")
        r = run([program, *how, "--extract", out, "--quiet"], fds)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assertEqual(tree(out + "/Data"), tree(self.data))

    def test_two_people_type_their_passphrases_twice(self):
        out = self.dir + "/typed"
        s = Session([QUORVEL, "--lock", self.data, "--output", out])
        s.expect("First person's passphrase: ")
        s.type("short\n")
        s.expect("quorvel: The first passphrase needs at least 8 characters.")
        s.expect("First person's passphrase: ")
        s.type(PASS1 + "\n")
        s.expect("Again: ")
        s.type(PASS1 + "x\n")
        s.expect("quorvel: That did not match the first passphrase typed; type it again.")
        s.expect("First person's passphrase: ")
        s.type(PASS1 + "\n")
        s.expect("Again: ")
        s.type(PASS1 + "\n")
        s.expect("Second person's passphrase: ")
        s.type(PASS1 + "\n")
        s.expect("quorvel: The two passphrases must be different - otherwise one person could "
                 "open it alone.")
        s.expect("Second person's passphrase: ")
        s.type(PASS2 + "\n")
        s.expect("Again: ")
        s.type(PASS2 + "\n")
        s.expect("Locked program saved to:\r\n%s.run" % out)
        self.assertEqual(s.wait(), 0)
        for secret in (PASS1, PASS2, "short"):
            self.assertNotIn(secret, s.screen)
        self.assertOpens(out + ".run", "--passphrase-fd", "3", "--passphrase-fd", "3",
                         fds={3: PASS1 + "\n" + PASS2 + "\n"})

    def typed_lock(self, *extra, stdout=None):
        with open(self.data + "/sub/c.bin", "wb") as f:
            f.write(os.urandom(24 << 20))
        out = self.dir + "/progress"
        s = Session([QUORVEL, "--lock", self.data, "--output", out, "--force", *extra],
                    stdout=stdout)
        s.answer(("First person's passphrase: ", PASS1), ("Again: ", PASS1),
                 ("Second person's passphrase: ", PASS2), ("Again: ", PASS2))
        self.assertEqual(s.wait(), 0)
        return s

    def test_progress_is_ended_before_the_report_and_quiet_says_nothing(self):
        s = self.typed_lock()
        self.assertIn("Locking... ", s.screen)
        # The report starts where the progress line was cleared.
        for line in s.screen.split("\n"):
            shown = line.rstrip("\r").rsplit("\r", 1)[-1]
            self.assertNotIn("Locking...", shown, repr(line))
            self.assertNotIn("MB/s", shown, repr(line))
        for word in ("press", "Press", " box", "button"):
            self.assertNotIn(word, s.screen)
        said = self.dir + "/quiet.stdout"
        s = self.typed_lock("--quiet", stdout=said)
        self.assertEqual(s.screen.replace("\r", "").replace("\n", ""),
                         "First person's passphrase: Again: Second person's passphrase: Again: ")
        with open(said) as f:
            self.assertEqual(f.read(), "")
        self.assertOpens(self.dir + "/progress.run", "--passphrase-fd", "3", "--passphrase-fd",
                         "3", fds={3: PASS1 + "\n" + PASS2 + "\n"})

    def test_ctrl_c_at_a_question_makes_nothing(self):
        s = Session([QUORVEL, "--lock", self.data, "--output", self.dir + "/never"])
        s.expect("First person's passphrase: ")
        s.type("\x03")
        self.assertEqual(s.wait(), 130)
        self.assertFalse(os.path.exists(self.dir + "/never.run"))

    def test_ctrl_c_during_a_large_lock_leaves_nothing(self):
        big = self.dir + "/big"
        os.makedirs(big)
        with open(big + "/huge.bin", "wb") as f:
            f.truncate(4 << 30)
        s = Session([QUORVEL, "--lock", big, "--output", self.dir + "/big"])
        for prompt, text in (("First person's passphrase: ", PASS1), ("Again: ", PASS1),
                             ("Second person's passphrase: ", PASS2), ("Again: ", PASS2)):
            s.expect(prompt)
            s.type(text + "\n")
        s.expect("Locking... ")
        s.expect("MB/s")
        s.type("\x03")
        s.expect("quorvel: Stopped.")
        self.assertEqual(s.wait(), 130)
        self.assertEqual(sorted(os.listdir(self.dir)), ["big", "src"])

    def test_output_naming_and_refusals_are_the_windows(self):
        d = self.dir
        r = self.lock("--output", d + "/one", "--cipher", "chacha20-poly1305")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(r.stderr, "Locked program saved to:\n%s/one.run\n" % d)
        info = run([d + "/one.run", "--info"])
        self.assertIn("cipher: chacha20-poly1305\niterations: 600000\n", info.stdout)

        r = self.lock("--output", d + "/one.run")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "quorvel: %s/one.run already exists; --force replaces it\n" % d)
        r = self.lock("--output", d + "/one.run", "--force")
        self.assertEqual(r.returncode, 0, r.stderr)

        r = self.lock("--output", d + "/two.RUN")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(d + "/two.RUN"))

        r = self.lock("--output", self.data + "/sub/inside")
        self.assertEqual((r.returncode, r.stderr), (1, "quorvel: The locked program cannot be saved "
                         "inside the folder it is locking. Pick another place.\n"))
        self.assertFalse(os.path.exists(self.data + "/sub/inside.run"))

        r = self.lock("--output", d + "/three", lines="short one\n" + PASS2 + "\n")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        r = self.lock("--output", d + "/four", lines="shortish\n" + "shortish\n")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "quorvel: The two passphrases must be different - otherwise "
                         "one person could open it alone.\n")

    def test_non_blocking_descriptors_are_waited_on(self):
        # A pipe left non-blocking, written only once the program waits for
        # its line: the locker, then the program it made.
        locked = self.dir + "/late.run"
        for args in ([QUORVEL, "--lock", self.data, "--output", locked],
                     [locked, "--extract", self.dir + "/late"]):
            with self.subTest(program=os.path.basename(args[0])):
                r, w = os.pipe()
                os.set_blocking(r, False)
                p = subprocess.Popen(args + ["--passphrase-fd", str(r), "--passphrase-fd", str(r)],
                                     pass_fds=(r,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=ENV)
                os.close(r)
                deadline = time.monotonic() + WAIT
                while True:
                    with open("/proc/%d/syscall" % p.pid) as f:
                        call = f.read().split()[0]
                    # poll or ppoll: waiting for the line, not refusing it.
                    if call in ("7", "271") or time.monotonic() > deadline:
                        break
                    time.sleep(0.001)
                os.write(w, (PASS1 + "\n" + PASS2 + "\n").encode())
                os.close(w)
                said, _ = p.communicate(timeout=WAIT)
                self.assertEqual((p.returncode, said), (0, ""))
        self.assertEqual(tree(self.dir + "/late/Data"), tree(self.data))

    def lock_windows(self, *extra):
        r = self.lock(*extra)
        if "cannot make Windows programs" in r.stderr:
            self.skipTest("built without the Windows stub")
        return r

    def test_windows_programs_by_name_or_by_for(self):
        d = self.dir
        three = d + "/three.ico"
        windows_program.subset(ICO, 3, three)
        # The name says Windows: a Windows program, with its autorun.inf.
        r = self.lock_windows("--output", d + "/Report.exe", "--icon", three, "--autorun")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertIn("Locked program saved to:\n%s/Report.exe\n" % d, r.stderr)
        with open(d + "/autorun.inf", "rb") as f:
            self.assertEqual(f.read(),
                             b"[AutoRun]\r\nopen=Report.exe\r\nicon=Report.exe\r\nlabel=Report\r\n")
        check = run([sys.executable, windows_program.__file__, "check", d + "/Report.exe", three,
                     PASS1, PASS2, self.data])
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        # --for names it, and the name takes its extension.
        r = self.lock_windows("--output", d + "/Other", "--for", "windows")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        with open(d + "/Other.exe", "rb") as f:
            self.assertEqual(f.read(2), b"MZ")
        r = self.lock("--output", d + "/Plain", "--for", "linux")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertOpens(d + "/Plain.run", "--passphrase-fd", "3", "--passphrase-fd", "3",
                         fds={3: PASS1 + "\n" + PASS2 + "\n"})

    def test_a_system_the_name_contradicts_is_a_usage_error(self):
        d = self.dir
        cases = [
            (["--for", "linux", "--output", d + "/Report.exe"],
             "quorvel: --for linux makes a Linux program, but %s/Report.exe names a Windows "
             "one; end it in .run or leave --for out\n" % d),
            (["--for", "windows", "--output", d + "/Report.run"],
             "quorvel: --for windows makes a Windows program, but %s/Report.run names a Linux "
             "one; end it in .exe or leave --for out\n" % d),
            (["--for", "beos", "--output", d + "/Report"],
             "quorvel: --for takes linux or windows, not \"beos\"\n"),
            (["--autorun", "--output", d + "/Report.run"],
             "quorvel: --autorun is for Windows programs: autorun.inf is a Windows file\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.lock(*args)
                self.assertEqual((r.returncode, r.stderr), (64, message + "Try 'quorvel --help'.\n"))
        self.assertEqual(sorted(os.listdir(d)), ["src"])

    def test_new_key_file(self):
        d = self.dir
        r = self.lock("--output", d + "/keyed", "--new-key-file", d + "/new", lines=None)
        self.assertEqual((r.returncode, r.stdout), (0, ""), r.stderr)
        self.assertEqual(os.path.getsize(d + "/new.qkey"), 64)
        self.assertIn("Locked with key file:\n%s/new.qkey\n" % d, r.stderr)
        # The terminal has no button to press.
        self.assertIn("Key file created:\n%s/new.qkey\n\nKeep this key file apart from the "
                      "locked program.\n" % d, r.stderr)
        self.assertOpens(d + "/keyed.run", "--key-file", d + "/new.qkey")

        r = self.lock("--output", d + "/again", "--new-key-file", d + "/new.qkey", lines=None)
        self.assertEqual((r.returncode, r.stderr), (1, "quorvel: That key file already exists "
                         "and will not be overwritten: give --new-key-file a new name.\n"))
        self.assertFalse(os.path.exists(d + "/again.run"))

        r = self.lock("--output", d + "/reused", "--key-file", d + "/new.qkey", "--quiet",
                      lines=None)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        self.assertOpens(d + "/reused.run", "--key-file", d + "/new.qkey")

    def test_key_file_that_is_no_file(self):
        d = self.dir
        os.mkfifo(d + "/fifo.qkey")
        cases = [
            (d + "/missing.qkey", "No such file: %s/missing.qkey" % d),
            (d + "/src", "That is a folder, not a keyfile: %s/src" % d),
            (d + "/fifo.qkey", "That is a pipe, not a keyfile: %s/fifo.qkey" % d),
            ("/dev/null", "That is a device, not a keyfile: /dev/null"),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                r = self.lock("--output", d + "/keyed", "--key-file", path, lines=None)
                self.assertEqual((r.returncode, r.stderr), (1, "quorvel: %s\n" % message))
                self.assertFalse(os.path.exists(d + "/keyed.run"))

    def test_exit_codes(self):
        d = self.dir
        cases = [
            ([QUORVEL, "--version"], 0),
            ([QUORVEL, "--lock", self.data, "--output", d + "/x"], 4),
            ([QUORVEL, "--lock", d + "/missing", "--output", d + "/x"], 1),
            ([QUORVEL, "--lock", d + "/missing", "--output", d + "/x", "--new-key-file",
              d + "/k"], 1),
            ([QUORVEL, "--output", d + "/x"], 64),
            ([QUORVEL, "--lock", self.data], 64),
            ([QUORVEL, "--lock", self.data, "--output", ""], 64),
            ([QUORVEL, "--lock", self.data, "--output", d + "/"], 64),
            ([QUORVEL, "--lock", self.data, "--output", d + "/."], 64),
            ([QUORVEL, "--lock", self.data, "--output", d + "/.."], 64),
            ([QUORVEL, "--lock", self.data, "--output", d + "/x", "--cipher", "rot13"], 64),
            ([QUORVEL, "--lock", self.data, "--output", d + "/x", "--key-file", "k",
              "--new-key-file", "j"], 64),
            ([QUORVEL, "--lock", self.data, "--output", d + "/x", "--passphrase-fd", "3"], 64),
            ([QUORVEL, "--bogus"], 64),
        ]
        for args, code in cases:
            with self.subTest(args=args[1:]):
                r = run(args)
                self.assertEqual(r.returncode, code, r.stderr)
                if code:
                    self.assertTrue(r.stderr.startswith("quorvel: "), r.stderr)
        self.assertFalse(os.path.exists(d + "/x.run"))
        self.assertFalse(os.path.exists(d + "/k.qkey"))
        self.assertFalse(os.path.exists(d + "/.run"))
        self.assertFalse(os.path.exists(os.path.dirname(d) + "/.run"))

    def test_output_that_is_no_file_name(self):
        d = self.dir
        cases = [
            ("", "quorvel: --output needs a file name\n"),
            (d + "/", "quorvel: --output names a folder, not a file: %s/\n" % d),
            (d + "/..", "quorvel: --output names a folder, not a file: %s/..\n" % d),
        ]
        for output, message in cases:
            with self.subTest(output=output):
                r = self.lock("--output", output)
                self.assertEqual(r.returncode, 64)
                self.assertEqual(r.stderr, message + "Try 'quorvel --help'.\n")
        self.assertEqual(sorted(os.listdir(d)), ["src"])

    def test_help_lists_every_option(self):
        r = run([QUORVEL, "--help"])
        self.assertEqual(r.returncode, 0)
        for option in ("--lock SOURCE", "--output FILE", "--for SYSTEM", "--cipher NAME",
                       "--key-file FILE",
                       "--new-key-file FILE", "--icon FILE.ico", "--autorun", "--force",
                       "--passphrase-fd N", "--help", "--version"):
            self.assertIn("  " + option, r.stdout)


NAMES = ["Alice", "Bob", "Zoë"]
PEOPLE = ["alice passphrase", "bob passphrase", "zoe passphrase"]


class PeopleTerminal(unittest.TestCase):
    """Any 2 of 3 people: the locker asks each by name, twice; the locked
    program asks each by name until two are in, or takes named descriptors."""

    @classmethod
    def setUpClass(cls):
        cls.tmp, cls.data = source_folder("qvel-people-")
        cls.dir = cls.tmp.name
        cls.program = cls.dir + "/people.run"
        s = Session([QUORVEL, "--lock", cls.data, "--output", cls.program, "--people", "3",
                     "--needed", "2", "--name", NAMES[0], "--name", NAMES[1], "--name",
                     NAMES[2]])
        for name, secret in zip(NAMES, PEOPLE):
            s.expect("Passphrase of %s: " % name)
            if name == "Bob":
                s.type("short\n")
                s.expect("quorvel: The passphrase of Bob needs at least 8 characters.")
                s.expect("Passphrase of Bob: ")
                s.type(PEOPLE[0] + "\n")
                s.expect("quorvel: Two people's passphrases must be different")
                s.expect("Passphrase of Bob: ")
            s.type(secret + "\n")
            s.expect("Again: ")
            s.type(secret + "\n")
        s.expect("Locked program saved to:\r\n%s" % cls.program)
        assert s.wait() == 0
        for secret in PEOPLE:
            assert secret not in s.screen

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def opened(self, *args, fds=None):
        out = tempfile.mkdtemp(dir=self.dir, prefix="opened-")
        r = run([self.program, "--extract", out, *args], fds)
        return r, out

    def test_info_names_every_person(self):
        r = run([self.program, "--info"])
        self.assertEqual(r.returncode, 0)
        self.assertIn("mode: any 2 of 3 people\nperson 1: Alice\nperson 2: Bob\n"
                      "person 3: Zoë\n", r.stdout)

    def test_the_program_asks_each_person_by_name_and_enter_skips(self):
        out = tempfile.mkdtemp(dir=self.dir, prefix="typed-")
        s = Session([self.program, "--terminal", "--extract", out])
        s.expect("Passphrase of Alice (Enter to skip): ")
        s.type("\n")
        s.expect("Passphrase of Bob (Enter to skip): ")
        s.type(PEOPLE[1] + "\n")
        s.expect("1 of 3 passphrases entered, 2 needed.")
        s.expect("Passphrase of Zoë (Enter to skip): ")
        s.type(PEOPLE[2] + "\n")
        s.expect("Done.")
        self.assertEqual(s.wait(), 0)
        self.assertEqual(tree(out + "/Data"), tree(self.data))

    def test_scripts_name_the_person_before_each_descriptor(self):
        cases = [
            (["--person", "Zoë", "--passphrase-fd", "3", "--person-row", "1",
              "--passphrase-fd", "4"], {3: PEOPLE[2] + "\n", 4: PEOPLE[0] + "\n"}, 0, None),
            # One too few, a wrong one among two, a name not in the file.
            (["--person", "Bob", "--passphrase-fd", "3"], {3: PEOPLE[1] + "\n"}, 1,
             "qvel: This file needs the passphrases of 2 of its 3 people\n"),
            (["--person-row", "1", "--passphrase-fd", "3", "--person-row", "2",
              "--passphrase-fd", "4"], {3: PEOPLE[0] + "\n", 4: "not bob at all\n"}, 2,
             "qvel: Wrong passphrases. Each person must enter theirs again.\n"),
            (["--person", "Carol", "--passphrase-fd", "3"], {3: "x\n"}, 64, None),
            (["--passphrase-fd", "3", "--passphrase-fd", "4"], {3: "x\n", 4: "y\n"}, 64, None),
        ]
        for args, fds, code, err in cases:
            with self.subTest(args=args):
                r, out = self.opened(*args, fds=fds)
                self.assertEqual(r.returncode, code, r.stderr)
                if err is not None:
                    self.assertEqual(r.stderr, err)
                if code == 0:
                    self.assertEqual(r.stdout, "")
                    self.assertIn("Done. Files extracted to ", r.stderr)
                    self.assertEqual(tree(out + "/Data"), tree(self.data))

    def test_with_three_entered_a_wrong_row_is_named(self):
        r, out = self.opened("--person-row", "1", "--passphrase-fd", "3", "--person", "Bob",
                             "--passphrase-fd", "4", "--person", "Zoë", "--passphrase-fd", "5",
                             fds={3: "not alice\n", 4: PEOPLE[1] + "\n", 5: PEOPLE[2] + "\n"})
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertIn("The passphrase of Alice did not match; it was cleared.", r.stderr)
        self.assertEqual(tree(out + "/Data"), tree(self.data))

    def test_scripts_give_one_descriptor_per_person(self):
        program = self.dir + "/scripted.run"
        r = run([QUORVEL, "--lock", self.data, "--output", program, "--people", "3", "--needed",
                 "3", "--passphrase-fd", "3", "--passphrase-fd", "4", "--passphrase-fd", "5"],
                {3: "first of three\n", 4: "second of three\n", 5: "third of three\n"})
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        info = run([program, "--info"]).stdout
        self.assertIn("mode: any 3 of 3 people\nperson 1: Person 1\n", info)

    def test_people_usage_errors(self):
        cases = [
            ["--people", "10", "--needed", "2"],
            ["--people", "3", "--needed", "4"],
            ["--people", "3"],
            ["--needed", "2"],
            ["--people", "2", "--needed", "2", "--name", "a", "--name", "b", "--name", "c"],
            ["--people", "3", "--needed", "2", "--name", "Al", "--name", "Al"],
            ["--people", "3", "--needed", "2", "--name", "tab\there"],
            ["--people", "3", "--needed", "2", "--passphrase-fd", "3", "--passphrase-fd", "3"],
        ]
        for extra in cases:
            with self.subTest(extra=extra):
                r = run([QUORVEL, "--lock", self.data, "--output", self.dir + "/u.run", *extra],
                        {3: "one pass phrase\n"})
                self.assertEqual(r.returncode, 64, r.stderr)
                self.assertFalse(os.path.exists(self.dir + "/u.run"))

    def test_two_of_two_is_the_two_person_lock(self):
        program = self.dir + "/pair.run"
        r = run([QUORVEL, "--lock", self.data, "--output", program, "--people", "2", "--needed",
                 "2", "--passphrase-fd", "3", "--passphrase-fd", "4"],
                {3: PASS1 + "\n", 4: PASS2 + "\n"})
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertIn("mode: passphrases\n", run([program, "--info"]).stdout)


if __name__ == "__main__":
    QUORVEL, ICO = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
