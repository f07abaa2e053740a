#!/usr/bin/python3
"""The windows' runs against the terminal's, for scripts/bench.sh.

    bench_windows.py gtk  QUORVEL SOURCE WORK RUNS RESULTS
    bench_windows.py wine QUORVEL_EXE BENCH_PIPELINE_EXE SOURCE WORK RUNS RESULTS

Each run locks SOURCE (a folder) and opens the locked program again, once in
the window, driven by real X input (xdotool) on the display in $DISPLAY as two
people would, and once without it, the two in turns (which goes first
alternates from run to run). Every run ends at the moment the output is
whole: both systems write it under a hidden or nameless file and give it its
name only when it is complete, so its name appearing is the end, in the window
and in the terminal alike. A window's run starts when the run has what it
needs: when the save chooser has answered and is gone from the screen (the
chooser's own handling of its Return, which the terminal has no share of, is
left out), and at the click on Extract. The run without a window is
`quorvel --lock` and the locked program's `--extract` on Linux, timed from
their start; Windows has no terminal mode yet, so there it is the same lock
and unlock pipelines with no window at all (bench_pipeline.exe, its own
timing, which leaves out the Wine process's start). One line of JSON per
measurement goes to RESULTS.

After the timed runs, one more window run measures how fast the window answers
a key in the middle of a run: half way into an extraction the key that asks
whether to stop (Escape; Alt+F4 under Wine, where Escape does not reach the
question yet) is typed and the time until the question is on the screen is
taken; No lets the run finish.
"""
import json
import os
import shutil
import subprocess
import sys
import time

PASS1 = 'bench first person'
PASS2 = 'bench second person'
POLL = 0.002


def xdo(*args):
    return subprocess.run(['xdotool', *args], check=True, capture_output=True,
                          text=True).stdout


def window(title, timeout=180):
    """The id of the visible window whose whole title is `title` (a regular
    expression), waiting for it."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.05)
    sys.exit('bench_windows: no window "%s"' % title)


def gone(title, timeout=180, poll=0.05):
    """The moment the visible window whose whole title is `title` is gone,
    looked for every `poll` seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^%s$' % title],
                          capture_output=True).returncode != 0:
            return time.monotonic()
        time.sleep(poll)
    sys.exit('bench_windows: the window "%s" stays' % title)


def click(win, x, y):
    xdo('mousemove', '--window', win, str(x), str(y), 'click', '1')
    # Set-up steps only: the window takes the click before the next one.
    time.sleep(0.3)


def typein(win, x, y, text):
    click(win, x, y)
    xdo('key', 'ctrl+a', 'BackSpace')
    xdo('type', '--delay', '10', text)
    time.sleep(0.2)


def whole(path, timeout=600, proc=None):
    """When `path` exists: the moment the output is whole. With proc, the
    process that writes it ending first ends the wait too."""
    end = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > end or (proc is not None and proc.poll() is not None
                                      and not os.path.exists(path)):
            sys.exit('bench_windows: %s never appeared' % path)
        time.sleep(POLL)
    return time.monotonic()


def answer_time(key, timeout=10):
    """Types key into the window under the pointer and returns the seconds
    until the stop question is on the screen (None when it never comes);
    Return then answers No, the default."""
    t0 = time.monotonic()
    xdo('key', key)
    while subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Quorvel$'],
                         capture_output=True).returncode != 0:
        if time.monotonic() - t0 > timeout:
            return None
        time.sleep(POLL)
    t1 = time.monotonic()
    xdo('key', 'Return')
    return t1 - t0


def fresh(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def empty(folder):
    fresh(folder)
    os.makedirs(folder)


def check_restored(source, dest, inside):
    if subprocess.run(['cmp', '-s', os.path.join(source, os.listdir(source)[0]),
                       os.path.join(dest, inside)]).returncode != 0:
        sys.exit('bench_windows: the window did not restore the source exactly')


def with_passphrases(cmd, output, **kw):
    """Runs cmd with the two passphrases on descriptors named in it as {0}
    and {1}; the seconds from its start to the moment `output` is whole."""
    fds = []
    for p in (PASS1, PASS2):
        r, w = os.pipe()
        os.write(w, (p + '\n').encode())
        os.close(w)
        fds.append(r)
    args = [a.format(*fds) for a in cmd]
    t0 = time.monotonic()
    proc = subprocess.Popen(args, pass_fds=fds, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, **kw)
    t1 = whole(output, proc=proc)
    if proc.wait() != 0:
        sys.exit('bench_windows: %s failed' % ' '.join(cmd))
    for r in fds:
        os.close(r)
    return t1 - t0


class Results:
    def __init__(self, path, system):
        self.out = open(path, 'a')
        self.system = system
        self.seen = []

    def add(self, what, run, seconds):
        if seconds is None:
            print('  %-5s %-20s run %d: never' % (self.system, what, run), flush=True)
            return
        self.seen.append((what, seconds))
        self.out.write(json.dumps({'system': self.system, 'what': what, 'run': run,
                                   'seconds': round(seconds, 3)}) + '\n')
        self.out.flush()
        print('  %-5s %-20s run %d: %7.3f s' % (self.system, what, run, seconds), flush=True)


# The locker's window at 96 DPI, in its designed units: both systems lay it
# out from the same boxes.
LOCKER = {'pass1': (285, 86), 'lock1': (513, 86), 'pass2': (285, 116), 'lock2': (513, 116),
          'source': (203, 176), 'away': (415, 352), 'encrypt': (280, 433)}
STUB = {'pass1': (205, 96), 'unlock1': (440, 96), 'pass2': (205, 126), 'unlock2': (440, 126),
        'dest': (205, 176), 'extract': (80, 215)}


def window_lock(start, source, output, shown_path):
    """Locks `source` in the locker's window into `output`: the seconds from
    the save chooser's answer (its window gone after the Return) to the whole
    output."""
    proc = start()
    win = window('Quorvel [0-9.]* - two-person file lock')
    time.sleep(1)
    for row, phrase, caption in ((1, PASS1, 'Re-enter first passphrase'),
                                 (2, PASS2, 'Re-enter second passphrase')):
        typein(win, *LOCKER['pass%d' % row], phrase)
        click(win, *LOCKER['lock%d' % row])
        window(caption)
        xdo('type', '--delay', '10', phrase)
        xdo('key', 'Return')
        gone(caption)
    typein(win, *LOCKER['source'], shown_path(source))
    click(win, *LOCKER['away'])
    click(win, *LOCKER['encrypt'])
    window('Save the locked program as')
    time.sleep(0.5)
    xdo('key', 'ctrl+a')
    xdo('type', '--delay', '10', shown_path(output))
    time.sleep(0.3)
    xdo('key', 'Return')
    t0 = gone('Save the locked program as', poll=POLL)
    t1 = whole(output)
    window('Information')
    xdo('key', 'Return')
    proc.kill()
    proc.wait()
    return t1 - t0


def window_unlock(start, dest, inside, shown_path, stop_key=None, stop_after=0):
    """Extracts in the locked program's window into `dest`: the seconds from
    the click on Extract to the whole file `inside` it; with stop_key, also
    the seconds the window took to answer that key typed stop_after seconds
    after the click (past the key derivation, which holds the window)."""
    proc = start()
    win = window('Quorvel - secure file')
    time.sleep(1)
    typein(win, *STUB['pass1'], PASS1)
    click(win, *STUB['unlock1'])
    typein(win, *STUB['pass2'], PASS2)
    click(win, *STUB['unlock2'])
    typein(win, *STUB['dest'], shown_path(dest))
    x, y = STUB['extract']
    t0 = time.monotonic()
    xdo('mousemove', '--window', win, str(x), str(y), 'click', '1')
    answered = None
    if stop_key is not None:
        time.sleep(stop_after)
        answered = answer_time(stop_key)
    t1 = whole(os.path.join(dest, inside))
    proc.kill()
    proc.wait()
    return t1 - t0, answered


def in_turns(run, without, window):
    """The run without a window and the window's run one after the other, the
    one without first in odd runs and the window first in even ones: whatever
    the other work on the machine does over a pair of runs falls on both
    alike, and a load that rises or falls through the pairs favours neither."""
    for step in ((without, window) if run % 2 else (window, without)):
        step(run)


def gtk(quorvel, source, work, runs, results):
    res = Results(results, 'gtk')
    name = os.path.basename(source)
    inside = os.path.join(name, os.listdir(source)[0])
    env = dict(os.environ)
    # A successful extraction asks the desktop to open the folder: here a
    # stand-in that does nothing answers.
    bin_dir = os.path.join(work, 'bin')
    os.makedirs(bin_dir, exist_ok=True)
    with open(os.path.join(bin_dir, 'xdg-open'), 'w') as f:
        f.write('#!/bin/sh\nexit 0\n')
    os.chmod(os.path.join(bin_dir, 'xdg-open'), 0o755)
    env['PATH'] = bin_dir + ':' + env['PATH']
    same = lambda p: p
    term_run = os.path.join(work, 'term.run')
    win_run = os.path.join(work, 'window.run')
    dest = os.path.join(work, 'dest')
    def term_lock(run):
        fresh(term_run)
        res.add('terminal lock', run, with_passphrases(
            [quorvel, '--lock', source, '--output', term_run, '--passphrase-fd', '{0}',
             '--passphrase-fd', '{1}'], term_run, env=env))

    def win_lock(run):
        fresh(win_run)
        res.add('window lock', run, window_lock(
            lambda: subprocess.Popen([quorvel], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL),
            source, win_run, same))

    def term_unlock(run):
        fresh(dest)
        res.add('terminal unlock', run, with_passphrases(
            [term_run, '--extract', dest, '--passphrase-fd', '{0}', '--passphrase-fd', '{1}'],
            os.path.join(dest, inside), env=env))

    def win_unlock(run):
        empty(dest)
        seconds, _ = window_unlock(
            lambda: subprocess.Popen([win_run], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL),
            dest, inside, same)
        res.add('window unlock', run, seconds)
        check_restored(source, dest, inside)

    for run in range(1, runs + 1):
        in_turns(run, term_lock, win_lock)
        in_turns(run, term_unlock, win_unlock)
    empty(dest)
    _, answered = window_unlock(
        lambda: subprocess.Popen([win_run], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL),
        dest, inside, same, stop_key='Escape',
        stop_after=min(secs for what, secs in res.seen if what == 'terminal unlock') / 2)
    res.add('answers a key', 1, answered)
    fresh(dest)
    for p in (term_run, win_run):
        fresh(p)


def wine(quorvel, bench_pipeline, source, work, runs, results):
    res = Results(results, 'wine')
    name = os.path.basename(source)
    inside = os.path.join(name, os.listdir(source)[0])
    winpath = lambda p: 'Z:' + p.replace('/', '\\')
    passfile = os.path.join(work, 'passphrases')
    with open(passfile, 'w') as f:
        f.write(PASS1 + '\n' + PASS2 + '\n')
    os.chmod(passfile, 0o600)
    payload = os.path.join(work, 'payload.qvel')
    win_exe = os.path.join(work, 'window.exe')
    dest = os.path.join(work, 'dest')

    def pipeline(*args):
        out = subprocess.run(['wine', bench_pipeline, *args], check=True, capture_output=True,
                             text=True).stdout
        return float(out.split('seconds=')[1].split()[0])

    def end_wine():
        # What the killed window left running ends with the session.
        subprocess.run(['wineserver', '-k'])
        subprocess.run(['wineserver', '-w'])

    wine_start = lambda *args: lambda: subprocess.Popen(
        ['wine', *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    def pipe_lock(run):
        fresh(payload)
        # On the disk before it ends, as the window's build of a locked
        # program puts it before naming it.
        res.add('pipeline lock', run, pipeline('-s', 'lock', winpath(source), winpath(payload),
                                               winpath(passfile)))

    def win_lock(run):
        fresh(win_exe)
        res.add('window lock', run, window_lock(wine_start(quorvel), source, win_exe, winpath))
        end_wine()

    def pipe_unlock(run):
        empty(dest)
        res.add('pipeline unlock', run, pipeline('unlock', winpath(payload), winpath(dest),
                                                 winpath(passfile)))

    def win_unlock(run):
        empty(dest)
        seconds, _ = window_unlock(wine_start(win_exe), dest, inside, winpath)
        res.add('window unlock', run, seconds)
        end_wine()
        check_restored(source, dest, inside)

    for run in range(1, runs + 1):
        in_turns(run, pipe_lock, win_lock)
        in_turns(run, pipe_unlock, win_unlock)
    empty(dest)
    # Escape does not reach the Win32 window's question during a run yet;
    # closing it, as Alt+F4 does, asks the same.
    _, answered = window_unlock(
        wine_start(win_exe), dest, inside, winpath, stop_key='alt+F4',
        stop_after=min(secs for what, secs in res.seen if what == 'pipeline unlock') / 2)
    res.add('answers a key', 1, answered)
    end_wine()
    for p in (dest, payload, win_exe):
        fresh(p)


if __name__ == '__main__':
    if sys.argv[1] == 'gtk':
        gtk(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6])
    else:
        wine(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]), sys.argv[7])
