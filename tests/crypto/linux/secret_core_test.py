#!/usr/bin/python3
"""A crash of either program while it holds the two passphrases writes
neither of them to disk: the programs are undumpable whatever the core
limit, and where dumping is left on (the probe, a build of the same command
lines for this test) the core holds neither passphrase.

usage: secret_core_test.py QUORVEL DUMP_PROBE
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

QUORVEL = DUMP_PROBE = ""
# One short enough for a string to keep inside itself, one longer.
PASS1 = "tulip 7734"
PASS2 = "granite heron over the weir 2206"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
WAIT = 60


def until(what, check):
    deadline = time.monotonic() + WAIT
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(0.001)


def core_place(cwd):
    """Where the kernel writes a core of a process in cwd, with the start of
    its name; None when cores go to a program (a crash collector)."""
    with open("/proc/sys/kernel/core_pattern") as f:
        pattern = f.read().strip()
    if not pattern or pattern.startswith("|"):
        return None
    folder, name = os.path.split(pattern)
    return os.path.join(cwd, folder), name.split("%")[0]


def cores(place):
    folder, prefix = place
    return [os.path.join(folder, n) for n in os.listdir(folder) if n.startswith(prefix)]


class TRun:
    """A program with two passphrase descriptors, the core limit raised."""

    def __init__(self, args, cwd, nobody=False, memlock=None):
        self.r1, self.w1 = os.pipe()
        self.r2, self.w2 = os.pipe()
        args = [a.format(fd1=self.r1, fd2=self.r2) for a in args]

        def limits():
            unlimited = (resource.RLIM_INFINITY, resource.RLIM_INFINITY)
            resource.setrlimit(resource.RLIMIT_CORE, unlimited)
            if memlock is not None:
                resource.setrlimit(resource.RLIMIT_MEMLOCK, (memlock, memlock))

        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # A sanitized build leaves core dumps off unless told otherwise.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":disable_coredump=0"
        self.proc = subprocess.Popen((NOBODY if nobody else []) + args, cwd=cwd, env=env,
                                     pass_fds=(self.r1, self.r2), preexec_fn=limits,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        os.close(self.r1)
        os.close(self.r2)
        self.pid = self.proc.pid
        self.program = args[0]

    def give(self, fd, text):
        os.write(fd, (text + "\n").encode())

    def proc_file(self, name):
        with open("/proc/%d/%s" % (self.pid, name)) as f:
            return f.read()

    def started(self):
        if self.proc.poll() is not None:
            raise AssertionError("%s ended (%d): %s" % (self.program, self.proc.returncode,
                                                        self.proc.stderr.read().decode()))
        # setpriv has become the program.
        try:
            return os.readlink("/proc/%d/exe" % self.pid) == os.path.realpath(self.program)
        except OSError:
            return False

    def hold_first(self):
        """The first passphrase given; waits until the program reads the
        second descriptor, holding the first."""
        self.give(self.w1, PASS1)

        def reading_second():
            if not self.started():
                return False
            try:
                call = self.proc_file("syscall").split()
            except OSError:
                return False
            return len(call) > 1 and call[0] == "0" and int(call[1], 16) == self.r2
        until("a read of the second descriptor", reading_second)

    def stop_in_derivation(self):
        """Both passphrases given; stops the program in the middle of the key
        derivation: the first thread beside the main one to have worked for
        30 ms is one of the two PBKDF2 runs (600000 iterations take far
        longer), since the run's other threads start only once the key is
        made."""
        self.give(self.w1, PASS1)
        self.give(self.w2, PASS2)
        tick = os.sysconf("SC_CLK_TCK")

        def stretching():
            if not self.started():
                return False
            for tid in os.listdir("/proc/%d/task" % self.pid):
                if int(tid) == self.pid:
                    continue
                try:
                    with open("/proc/%d/task/%s/stat" % (self.pid, tid)) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                # utime, the 14th field of stat.
                if int(fields[11]) * 1000 >= 30 * tick:
                    return True
            return False
        until("a PBKDF2 run", stretching)
        os.kill(self.pid, signal.SIGSTOP)

    def status_field(self, name):
        for line in self.proc_file("status").splitlines():
            if line.startswith(name + ":"):
                return line.split()[1:]
        return []

    def dumpable(self):
        """PR_GET_DUMPABLE in the program, read by gdb; None without gdb."""
        gdb = shutil.which("gdb")
        if gdb is None:
            return None
        out = subprocess.run([gdb, "-p", str(self.pid), "-batch", "-nx",
                              "-ex", "print (int)prctl(3, 0, 0, 0, 0)"],
                             capture_output=True, text=True, timeout=WAIT).stdout
        for line in out.splitlines():
            if line.startswith("$1 = "):
                return int(line[5:])
        return None

    def abort(self):
        os.kill(self.pid, signal.SIGABRT)
        os.kill(self.pid, signal.SIGCONT)
        return self.end()

    def finish(self):
        self.give(self.w2, PASS2)
        return self.end()

    def finish_both(self):
        self.give(self.w1, PASS1)
        return self.finish()

    def end(self):
        out, err = self.proc.communicate(timeout=WAIT)
        for fd in (self.w1, self.w2):
            os.close(fd)
        return self.proc.returncode, out.decode(), err.decode()


class SecretsOffTheDisk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="qvel-core-")
        d = cls.dir = cls.tmp.name
        # Readable by the unprivileged user the undumpable runs are started as.
        os.chmod(d, 0o755)
        os.makedirs(d + "/src/data")
        with open(d + "/src/data/a.txt", "w") as f:
            f.write("hello")
        with open(d + "/src/data/b.bin", "wb") as f:
            f.write(os.urandom(300000))
        # Locked by the locker, with its 600000 iterations: a derivation that
        # lasts.
        cls.locked = d + "/pass.run"
        run = TRun([QUORVEL, "--lock", d + "/src/data", "--output", cls.locked,
                    "--passphrase-fd", "{fd1}", "--passphrase-fd", "{fd2}"], d)
        code, out, err = run.finish_both()
        if code != 0:
            raise AssertionError("locking failed: " + out + err)
        os.chmod(cls.locked, 0o755)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fresh(self, name):
        path = os.path.join(self.dir, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        os.chmod(path, 0o777)
        return path

    def stub_args(self, program, out, *more):
        return [program, *more, "--extract", out + "/x", "--passphrase-fd", "{fd1}",
                "--passphrase-fd", "{fd2}"]

    def lock_args(self, program, out, *more):
        return [program, *more, "--lock", self.dir + "/src/data", "--output", out + "/out.run",
                "--passphrase-fd", "{fd1}", "--passphrase-fd", "{fd2}"]

    def assertUndumpable(self, run):
        self.assertIn("Max core file size        0                    0",
                      run.proc_file("limits"))
        # Files of an undumpable process belong to root, whoever runs it.
        self.assertEqual(run.status_field("Uid")[0], "65534")
        self.assertEqual(os.stat("/proc/%d/status" % run.pid).st_uid, 0)
        value = run.dumpable()
        if value is not None:
            self.assertEqual(value, 0)

    def test_aborted_programs_leave_no_core(self):
        for name, args in (("stub", lambda out: self.stub_args(self.locked, out)),
                           ("lock", lambda out: self.lock_args(QUORVEL, out))):
            with self.subTest(name):
                cwd = self.fresh("undumpable-" + name)
                run = TRun(args(cwd), cwd, nobody=True)
                run.hold_first()
                self.assertUndumpable(run)
                code, _, _ = run.abort()
                self.assertEqual(code, -signal.SIGABRT)
                self.assertEqual([n for n in os.listdir(cwd) if n.startswith("core")], [])

    def test_refused_memory_locks_change_nothing(self):
        # As a user whose limit allows no locked memory: every lock of secret
        # memory is refused, and the programs work as ever.
        for name, args, made in (
                ("stub", lambda out: self.stub_args(self.locked, out), "x/data/a.txt"),
                ("lock", lambda out: self.lock_args(QUORVEL, out), "out.run")):
            with self.subTest(name):
                cwd = self.fresh("unlocked-" + name)
                run = TRun(args(cwd), cwd, nobody=True, memlock=0)
                run.hold_first()
                self.assertEqual(run.status_field("VmLck"), ["0", "kB"])
                code, out, err = run.finish()
                self.assertEqual(code, 0, out + err)
                self.assertTrue(os.path.isfile(os.path.join(cwd, made)))

    def test_cores_with_dumping_left_on_hold_no_passphrase(self):
        for name, args in (("stub", lambda out: self.stub_args(DUMP_PROBE, out, "stub",
                                                                self.locked)),
                           ("lock", lambda out: self.lock_args(DUMP_PROBE, out, "lock"))):
            for moment in ("hold_first", "stop_in_derivation"):
                with self.subTest(name + " " + moment):
                    if moment == "stop_in_derivation" and len(os.sched_getaffinity(0)) < 2:
                        self.skipTest("on one processor the two PBKDF2 runs are one thread")
                    cwd = self.fresh("dumpable-%s-%s" % (name, moment))
                    place = core_place(cwd)
                    if place is None or not os.path.isdir(place[0]):
                        self.skipTest("cores are not written to a file here")
                    before = set(cores(place))
                    run = TRun(args(cwd), cwd)
                    getattr(run, moment)()
                    if os.geteuid() == 0 and "libasan" not in run.proc_file("maps"):
                        # Where the limit allows (and no sanitizer leaves
                        # locking out), secret memory is locked.
                        self.assertNotEqual(run.status_field("VmLck"), ["0", "kB"])
                    code, _, _ = run.abort()
                    self.assertEqual(code, -signal.SIGABRT)
                    written = set(cores(place)) - before
                    self.assertEqual(len(written), 1, "no core was written")
                    core = written.pop()
                    with open(core, "rb") as f:
                        data = f.read()
                    os.remove(core)
                    # A real core of the run: the paths it was given are in it.
                    self.assertTrue(cwd.encode() in data, "the core does not hold " + cwd)
                    for secret in (PASS1, PASS2):
                        self.assertFalse(secret.encode() in data, secret + " is in the core")


if __name__ == "__main__":
    QUORVEL, DUMP_PROBE = map(os.path.abspath, sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main()
