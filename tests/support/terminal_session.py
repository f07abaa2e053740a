"""Programs on a terminal of their own, driven through a pseudo-terminal as
people type into them, and the same programs run as scripts run them."""
import hashlib
import os
import pty
import select
import subprocess
import tempfile
import time

WAIT = 60

# No desktop: without arguments the program must choose the terminal.
ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


class Session:
    """The program on a terminal of its own; the screen is everything it showed."""

    def __init__(self, args, cwd=None, stdout=None):
        """stdout: a file that standard output goes to instead of the terminal."""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                if cwd:
                    os.chdir(cwd)
                if stdout:
                    os.dup2(os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
                os.execve(args[0], args, ENV)
            finally:
                os._exit(127)
        self.screen = ""
        self.seen = 0
        self.status = None

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.screen += data.decode("utf-8", "replace")
        return True

    def expect(self, text):
        deadline = time.monotonic() + WAIT
        while text not in self.screen[self.seen:]:
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                raise AssertionError("never shown: %r\nscreen:\n%s" % (text, self.screen))
        self.seen = self.screen.index(text, self.seen) + len(text)

    def until(self, condition, what):
        """Reads the screen until condition() holds, so that the program never
        waits on a full terminal meanwhile."""
        deadline = time.monotonic() + WAIT
        while not condition():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("never happened: %s\nscreen:\n%s" % (what, self.screen))
            self._read(min(left, 0.01))

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def answer(self, *steps):
        """Each (prompt, line) in turn: the prompt waited for, the line typed."""
        for prompt, line in steps:
            self.expect(prompt)
            self.type(line + "\n")

    def wait(self):
        while self._read(0.2):
            pass
        _, status = os.waitpid(self.pid, 0)
        # What it wrote while the loop above was waiting for it to end.
        while self._read(0.1):
            pass
        os.close(self.fd)
        self.status = os.waitstatus_to_exitcode(status)
        return self.status


def run(args, fds=None, stdin=subprocess.DEVNULL, env=None):
    """A run from a script: no terminal at all, passphrases on descriptors;
    env adds to the environment."""
    fds = fds or {}
    pipes = []
    for number, text in fds.items():
        r, w = os.pipe()
        os.write(w, text.encode())
        os.close(w)
        pipes.append((number, r))

    def hand_over():
        for number, r in pipes:
            os.dup2(r, number)

    try:
        return subprocess.run(args, stdin=stdin, capture_output=True, text=True,
                              env={**ENV, **(env or {})},
                              start_new_session=True, preexec_fn=hand_over,
                              pass_fds=[n for n, _ in pipes], timeout=WAIT)
    finally:
        for _, r in pipes:
            os.close(r)


def tree(folder):
    """Every entry below folder, with a digest of each file's bytes."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(root, d), folder) + "/"] = None
        for f in files:
            path = os.path.join(root, f)
            with open(path, "rb") as fh:
                found[os.path.relpath(path, folder)] = hashlib.sha256(fh.read()).hexdigest()
    return found


def source_folder(prefix):
    """A scratch folder holding src/Data/a.txt, and the path of Data."""
    tmp = tempfile.TemporaryDirectory(prefix=prefix)
    data = tmp.name + "/src/Data"
    os.makedirs(data)
    with open(data + "/a.txt", "w") as f:
        f.write("alpha")
    return tmp, data
