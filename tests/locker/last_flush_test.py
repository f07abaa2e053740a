#!/usr/bin/python3
"""A stop that arrives while quorvel --lock flushes and names the finished
locked program: before the name the stop wins (no program, "Stopped.", the
signal's status); once named the lock wins (the program, its report, status
0). Never a saved program behind a failure status.

usage: last_flush_test.py QUORVEL STOP_IN_FSYNC
"""
import os
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from terminal_session import run, tree  # noqa: E402

QUORVEL = SHIM = ""
PASS1 = "north gate 1"
PASS2 = "south gate 2"


class LastFlush(unittest.TestCase):
    def test_stop_or_lock_wins(self):
        cases = [
            # (flush during which the signal comes, signal, status, saved)
            ("file", signal.SIGTERM, 143, False),
            ("file", signal.SIGINT, 130, False),
            ("folder", signal.SIGTERM, 0, True),
            ("folder", signal.SIGINT, 0, True),
        ]
        for at, sig, status, saved in cases:
            with self.subTest(at=at, signal=sig.name), \
                    tempfile.TemporaryDirectory(prefix="qvel-flush-") as d:
                os.makedirs(d + "/src/Data")
                with open(d + "/src/Data/a.bin", "wb") as f:
                    f.write(os.urandom(200000))
                os.makedirs(d + "/out")
                env = {"LD_PRELOAD": SHIM, "QVEL_STOP_IN": d + "/out", "QVEL_STOP_AT": at,
                       "QVEL_STOP_SIGNAL": str(int(sig)),
                       # The shim is no sanitized library, and comes first.
                       "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                                       ":verify_asan_link_order=0"}
                r = run([QUORVEL, "--lock", d + "/src/Data", "--output", d + "/out/p.run",
                         "--passphrase-fd", "3", "--passphrase-fd", "3"],
                        {3: PASS1 + "\n" + PASS2 + "\n"}, env=env)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(os.listdir(d + "/out"), ["p.run"] if saved else [])
                if saved:
                    self.assertEqual(r.stdout, "")
                    self.assertIn("Locked program saved to:\n%s/out/p.run" % d, r.stderr)
                    x = d + "/x"
                    opened = run([d + "/out/p.run", "--extract", x, "--passphrase-fd", "3",
                                  "--passphrase-fd", "3"], {3: PASS1 + "\n" + PASS2 + "\n"})
                    self.assertEqual(opened.returncode, 0, opened.stderr)
                    self.assertEqual(tree(x + "/Data"), tree(d + "/src/Data"))
                else:
                    self.assertEqual(r.stdout, "")
                    self.assertIn("Stopped.", r.stderr)


if __name__ == "__main__":
    QUORVEL, SHIM = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()
