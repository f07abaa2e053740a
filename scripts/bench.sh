#!/usr/bin/env bash
# Measures lock and unlock against the single-thread zlib limit and against
# common tools, on two generated corpora, and the windows' runs against the
# terminal's, and writes docs/benchmarks.md.
#
#   scripts/bench.sh [RUNS]          everything (default 3 runs of each)
#   scripts/bench.sh windows [RUNS]  only the windows against the terminal
#                                    (default 5 runs); rewrites that section
#
# Installs its extra packages through scripts/bootstrap.sh bench; they are not
# build or test dependencies. Everything it generates stays under
# build/release/bench-data.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=all
if [ "${1:-}" = windows ]; then
    mode=windows
    shift
fi
py=/usr/bin/python3
work=$root/build/release/bench-data

# ---- The windows against the terminal ------------------------------------------

# Locks a source of 1 GiB (one file of random bytes, which costs the pipelines
# least, so the window's share shows most) and opens the locked program again,
# in the window with real X input under a virtual X server of its own, and
# without a window, on Linux (GTK) and under Wine (Win32); RUNS times each,
# taking turns. Writes the section of docs/benchmarks.md.
bench_windows() {
    local runs=$1 ncpu dir=$work/windows results=$work/windows/results.jsonl
    ncpu=$(nproc)
    cmake --preset release >/dev/null
    cmake --build --preset release -j 8 --target quorvel velstub
    cmake --preset windows -DQVEL_BUILD_BENCH=ON >/dev/null
    cmake --build --preset windows -j 8 --target velstub quorvel bench_pipeline
    mkdir -p "$work" "$dir"
    if [ ! -d "$work/rss1g" ]; then
        "$py" - "$work/rss1g" <<'PYEOF'
import os, sys
os.makedirs(sys.argv[1] + '.tmp', exist_ok=True)
with open(os.path.join(sys.argv[1] + '.tmp', 'IMG_0000.jpg'), 'wb') as f:
    for _ in range(1024):
        f.write(os.urandom(1 << 20))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
PYEOF
    fi
    : >"$results"
    local load_start
    load_start=$(cut -d' ' -f1-3 /proc/loadavg)
    echo "== the windows against the terminal, GTK"
    tests/support/xvfb.sh "$py" -u scripts/bench_windows.py gtk "$root/build/release/locker/quorvel" \
        "$work/rss1g" "$dir" "$runs" "$results"
    echo "== the windows against the pipelines alone, Win32 under Wine"
    local prefix=$dir/wine-prefix
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= tests/support/xvfb.sh sh -c '
        wine wineboot --init >/dev/null 2>&1 && wineserver -w &&
        "$@"; status=$?; wineserver -k 2>/dev/null; exit $status' _ \
        "$py" -u scripts/bench_windows.py wine "$root/build/windows/locker/quorvel.exe" \
        "$root/build/windows/bench/bench_pipeline.exe" "$work/rss1g" "$dir" "$runs" "$results"
    local load_end
    load_end=$(cut -d' ' -f1-3 /proc/loadavg)
    "$py" - "$results" "$runs" docs/benchmarks.md "$ncpu" "$load_start" "$load_end" <<'PYEOF'
import json, re, statistics, subprocess, sys
results, runs, doc, ncpu, load_start, load_end = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6]
secs = {}
for line in open(results):
    r = json.loads(line)
    secs.setdefault((r['system'], r['what']), []).append(r['seconds'])
med = lambda s, w: statistics.median(secs[(s, w)])
wine = subprocess.run(['wine', '--version'], capture_output=True, text=True).stdout.strip()
L = ['## The windows against the terminal\n']
L.append('Measured with `scripts/bench.sh windows %d`: %d runs of each on a virtual X server (Xvfb, no window manager), medians below. The window\'s run and the one without it take turns, ABBA: without a window first in odd runs, the window first in even ones, so that the other work on the machine falls on both alike.' % (runs, runs))
L.append('The source is one file of 1 GiB of random bytes, which costs the pipelines least, so that the window\'s share of a run shows most; %d workers, 600000 iterations, "aes-256-gcm".' % ncpu)
L.append('Load averages (1, 5, 15 minutes): %s at the start, %s at the end; the machine was shared with other builds and tests, so single runs vary and the medians carry the comparison.\n' % (load_start, load_end))
L.append('- Every run ends at the moment the output is whole, in the window and in the terminal alike: both systems write it under a hidden or nameless file and give it its name only when it is complete, so the name appearing is that moment.')
L.append('- The window: driven by real X input (xdotool) as two people would, timed from the moment the run has what it needs: the save chooser\'s answer (its window gone after the Return; the chooser\'s own handling of the Return, about half a second of GTK\'s, is no part of the lock and the terminal has none of it) and the click on Extract.')
L.append('- Linux, the terminal: `quorvel --lock SOURCE --output FILE` and the locked program\'s `--extract DIR`, each with both passphrases on descriptors, timed from their start (the process\'s start included, its exit after the name left out, as in the window).')
L.append('- Windows: the run without a window is the same lock and unlock pipelines with no window at all, `bench_pipeline.exe` (it locks into a bare payload, put on the disk before it ends with `-s` as the build of a locked program does, and times itself, leaving out the Wine process\'s start, about 2 s, which `quorvel-cli.exe` and `--extract` would pay and the window\'s run, timed from its click, does not), under %s.\n' % wine)
L.append('"Run by run" is the median of each run\'s window time over the same run\'s time without a window: the two take turns, so this pairs each window run with the one beside it and damps what the other work on the machine does to both.\n')
L.append('| System | Run | Without a window s | Window s | Window ÷ without | Run by run | Within 1.05 × |')
L.append('|---|---|---:|---:|---:|---:|---|')
rows = [('gtk', 'GTK 3', 'terminal'), ('wine', 'Win32 under Wine', 'pipeline')]
for system, name, base in rows:
    for what in ('lock', 'unlock'):
        if (system, 'window ' + what) not in secs:
            continue
        b, w = med(system, base + ' ' + what), med(system, 'window ' + what)
        paired = statistics.median(x / y for x, y in zip(secs[(system, 'window ' + what)], secs[(system, base + ' ' + what)]))
        L.append('| %s | %s 1 GiB | %.2f | %.2f | %.3f | %.3f | %s |' % (name, what, b, w, w / b, paired, 'yes' if paired <= 1.05 else '**no**'))
L.append('')
keys = {'gtk': 'Escape', 'wine': 'Alt+F4 (Escape does not reach the Win32 question during a run yet)'}
for system, name, base in rows:
    if (system, 'answers a key') in secs:
        a = secs[(system, 'answers a key')][0]
        L.append('- %s: %s typed half way through an unlock was answered with the question "Stop unlocking?" on the screen %.3f s later (within 0.1 s: %s), measured from outside, xdotool\'s start and the polling included.' % (name, keys[system], a, 'yes' if a <= 0.1 else '**no**'))
L.append('')
L.append('Every run, in seconds, and the window\'s time over the time without a window run by run:\n')
L.append('| System | What | Runs |')
L.append('|---|---|---|')
for (system, what), values in secs.items():
    if what != 'answers a key':
        L.append('| %s | %s | %s |' % (system, what, ', '.join('%.2f' % v for v in values)))
for system, name, base in rows:
    for what in ('lock', 'unlock'):
        if (system, 'window ' + what) in secs:
            L.append('| %s | window ÷ without, %s | %s |' % (system, what, ', '.join('%.3f' % (x / y) for x, y in zip(secs[(system, 'window ' + what)], secs[(system, base + ' ' + what)]))))
section = '\n'.join(L) + '\n'
text = open(doc).read()
start = text.find('## The windows against the terminal')
if start < 0:
    text = text.rstrip('\n') + '\n\n' + section
else:
    end = text.find('\n## ', start + 1)
    text = text[:start] + section + (text[end + 1:] if end >= 0 else '')
open(doc, 'w').write(text)
print('wrote the windows section of', doc)
PYEOF
}

if [ "$mode" = windows ]; then
    scripts/bootstrap.sh bench
    bench_windows "${1:-5}"
    exit 0
fi
runs=${1:-3}

# ---- Tools -------------------------------------------------------------------

# The peers (7-Zip, GnuPG, OpenSSL, pigz, age) and helpers (GNU time, strace,
# taskset) come with the build and test packages.
scripts/bootstrap.sh bench

# The processors this run may use (taskset and container limits count): the
# pipelines' worker count, and pigz's.
ncpu=$(nproc)

# The release build leaves the benchmarks out unless asked.
cmake --preset release -DQVEL_BUILD_BENCH=ON >/dev/null
cmake --build --preset release -j 8 --target bench_core bench_pipeline bench_zpipe
bin=$root/build/release/bench

out=$work/out
mkdir -p "$work" "$out"

# ---- Corpora -------------------------------------------------------------------

# documents: ~200 MB of text-like files of mixed sizes from /usr/include and
# /usr/share; photos: ~200 MB of random data in files of 2 to 8 MB; rss256 and
# rss1g: one random file of 256 MiB and of 1 GiB, for the memory check. Names
# that a locked file cannot carry (device names, ":" and the like) are left out.
"$py" - "$work" <<'PYEOF'
import os, random, re, shutil, sys
work = sys.argv[1]
bad_char = re.compile(r'[\x00-\x1f"*:<>?\\|]')
device = re.compile(r'^(CON|PRN|AUX|NUL|CONIN\$|CONOUT\$|COM[0-9]|LPT[0-9])$')
binary = ('.gz', '.xz', '.bz2', '.zst', '.zip', '.jar', '.png', '.jpg', '.jpeg', '.gif',
          '.ico', '.svgz', '.mo', '.ttf', '.otf', '.woff', '.woff2', '.pyc', '.so', '.deb',
          '.cache', '.db', '.bin', '.dat', '.pf2', '.icns', '.wav', '.ogg')

def storable(rel):
    for part in rel.split('/'):
        if not part or bad_char.search(part) or part[-1] in '. ':
            return False
        if device.match(part.split('.')[0].strip(' \t').upper()):
            return False
    return True

def documents(dest, target=200_000_000):
    if os.path.isdir(dest):
        return
    total = 0
    tmp = dest + '.tmp'
    shutil.rmtree(tmp, ignore_errors=True)
    for top in ('/usr/include', '/usr/share'):
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                src = os.path.join(dirpath, name)
                rel = os.path.relpath(src, '/usr')
                if name.lower().endswith(binary) or not storable(rel):
                    continue
                if os.path.islink(src) or not os.path.isfile(src):
                    continue
                size = os.path.getsize(src)
                if size == 0 or size > 16_000_000:
                    continue
                os.makedirs(os.path.join(tmp, os.path.dirname(rel)), exist_ok=True)
                shutil.copyfile(src, os.path.join(tmp, rel))
                total += size
                if total >= target:
                    os.rename(tmp, dest)
                    return
    os.rename(tmp, dest)

def random_files(dest, sizes):
    if os.path.isdir(dest):
        return
    tmp = dest + '.tmp'
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    for i, size in enumerate(sizes):
        with open(os.path.join(tmp, 'IMG_%04d.jpg' % i), 'wb') as f:
            left = size
            while left:
                n = min(left, 1 << 20)
                f.write(os.urandom(n))
                left -= n
    os.rename(tmp, dest)

def distinct_case(dest):
    # A locked file refuses two names that differ only in letter case (a
    # Windows folder cannot hold both): the later one of each pair goes.
    seen = set()
    for dirpath, dirnames, filenames in os.walk(dest):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            path = os.path.join(dirpath, name)
            key = os.path.relpath(path, dest).lower()
            if key not in seen:
                seen.add(key)
            elif os.path.isdir(path):
                shutil.rmtree(path)
                dirnames.remove(name)
            else:
                os.remove(path)

rng = random.Random(20240601)
sizes, total = [], 0
while total < 200_000_000:
    sizes.append(rng.randint(2_000_000, 8_000_000))
    total += sizes[-1]
documents(os.path.join(work, 'documents'))
distinct_case(os.path.join(work, 'documents'))
random_files(os.path.join(work, 'photos'), sizes)
random_files(os.path.join(work, 'rss256'), [256 << 20])
random_files(os.path.join(work, 'rss1g'), [1 << 30])
PYEOF

# Passphrases for every tool; the peers take the first one.
pw=$work/passphrases
printf 'bench first person\nbench second person\n' >"$pw"
pw1=$work/passphrase1
head -n 1 "$pw" | tr -d '\n' >"$pw1"
chmod 600 "$pw" "$pw1"
# age reads a passphrase only from a terminal: it runs with a key pair, so it
# pays no key derivation at all.
agekey=$work/age-key
agepub=$work/age-key.pub
if [ ! -s "$agepub" ]; then
    rm -f "$agekey"
    age-keygen -o "$agekey" 2>/dev/null
    age-keygen -y "$agekey" >"$agepub"
fi
export GNUPGHOME=$work/gnupg
mkdir -p "$GNUPGHOME"
chmod 700 "$GNUPGHOME"

results=$work/results.tsv
: >"$results"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" >"$work/load.txt"

# measure TOOL CORPUS DIRECTION RUN COMMAND...: wall seconds and peak RSS (the
# largest single process of the command) appended to the results.
measure() {
    local tool=$1 corpus=$2 dir=$3 run=$4
    shift 4
    local t0 t1 s rss cpu
    t0=$(date +%s.%N)
    /usr/bin/time -v -o "$work/time.txt" "$@"
    t1=$(date +%s.%N)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
    cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.3f", t }' "$work/time.txt")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$tool" "$corpus" "$dir" "$run" "$s" "$rss" "$cpu" >>"$results"
    printf '  %-11s %-10s %-6s run %s: %8s s, %7s KiB\n' "$tool" "$corpus" "$dir" "$run" "$s" "$rss"
    # Our runs also say how long they took before the first block of file
    # data: the key derivation, which the limit does not pay.
    case $tool in
    ours*)
        printf '%s-kdf\t%s\t%s\t%s\t%s\t0\t0\n' "$tool" "$corpus" "$dir" "$run" \
            "$(sed -n 's/.*first_block_seconds=\([0-9.]*\).*/\1/p' "$work/$tool.txt")" >>"$results"
        ;;
    esac
}

# Batch mode, the passphrase from descriptor 3.
gpg_opts="--batch --yes --quiet --no-symkey-cache --pinentry-mode loopback --passphrase-fd 3"

lock() { # TOOL CORPUS
    local c=$work/$2 n=$2
    case $1 in
    ours) "$bin/bench_pipeline" -s lock "$c" "$out/$n.qvel" "$pw" >"$work/ours.txt" ;;
    ours1) taskset -c 0 "$bin/bench_pipeline" -s lock "$c" "$out/$n.q1" "$pw" >"$work/ours1.txt" ;;
    ours16) "$bin/bench_pipeline" -j16 -s lock "$c" "$out/$n.q16" "$pw" >"$work/ours16.txt" ;;
    zlib) bash -c 'tar cf - -C "$1" "$2" | "$3" -c >"$4"' _ "$work" "$n" "$bin/bench_zpipe" "$out/$n.zz" ;;
    openssl) bash -c 'tar cf - -C "$1" "$2" | gzip -6 | openssl enc -aes-256-cbc -pbkdf2 -iter 600000 -md sha256 -salt -pass file:"$3" -out "$4"' \
        _ "$work" "$n" "$pw1" "$out/$n.enc" ;;
    7z) rm -f "$out/$n.7z"
        7z a -t7z -mhe=on -p"$(cat "$pw1")" -bd -bso0 -bsp0 "$out/$n.7z" "$c" ;;
    gpg) bash -c 'tar cf - -C "$1" "$2" | gpg $5 --symmetric --cipher-algo AES256 --s2k-mode 3 --s2k-digest-algo SHA256 --s2k-count 65011712 -o "$3" 3<"$4"' \
        _ "$work" "$n" "$out/$n.gpg" "$pw1" "$gpg_opts" ;;
    pigz) bash -c 'tar cf - -C "$1" "$2" | pigz -p "$5" -6 | openssl enc -aes-256-cbc -pbkdf2 -iter 600000 -md sha256 -salt -pass file:"$3" -out "$4"' \
        _ "$work" "$n" "$pw1" "$out/$n.penc" "$ncpu" ;;
    age) bash -c 'tar cf - -C "$1" "$2" | age -R "$3" -o "$4" && sync "$4"' _ "$work" "$n" "$agepub" "$out/$n.age" ;;
    pigz6) bash -c 'tar cf - -C "$1" "$2" | pigz -6 -p "$4" >"$3" && sync "$3"' _ "$work" "$n" "$out/$n.gz" "$ncpu" ;;
    esac
}

unlock() { # TOOL CORPUS DEST
    local n=$2 d=$3
    case $1 in
    ours) "$bin/bench_pipeline" unlock "$out/$n.qvel" "$d" "$pw" >"$work/ours.txt" ;;
    ours1) taskset -c 0 "$bin/bench_pipeline" unlock "$out/$n.q1" "$d" "$pw" >"$work/ours1.txt" ;;
    ours16) "$bin/bench_pipeline" -j16 unlock "$out/$n.q16" "$d" "$pw" >"$work/ours16.txt" ;;
    zlib) bash -c '"$1" -d <"$2" | tar xf - -C "$3"' _ "$bin/bench_zpipe" "$out/$n.zz" "$d" ;;
    openssl) bash -c 'openssl enc -d -aes-256-cbc -pbkdf2 -iter 600000 -md sha256 -pass file:"$1" -in "$2" | gzip -d | tar xf - -C "$3"' \
        _ "$pw1" "$out/$n.enc" "$d" ;;
    7z) 7z x -p"$(cat "$pw1")" -bd -bso0 -bsp0 -o"$d" "$out/$n.7z" ;;
    gpg) bash -c 'gpg $4 -d "$1" 3<"$2" | tar xf - -C "$3"' _ "$out/$n.gpg" "$pw1" "$d" "$gpg_opts" ;;
    pigz) bash -c 'openssl enc -d -aes-256-cbc -pbkdf2 -iter 600000 -md sha256 -pass file:"$1" -in "$2" | pigz -p "$4" -d | tar xf - -C "$3"' \
        _ "$pw1" "$out/$n.penc" "$d" "$ncpu" ;;
    age) bash -c 'age -d -i "$1" "$2" | tar xf - -C "$3"' _ "$agekey" "$out/$n.age" "$d" ;;
    pigz6) bash -c 'pigz -d -p "$3" <"$1" | tar xf - -C "$2"' _ "$out/$n.gz" "$d" "$ncpu" ;;
    esac
}

export -f lock unlock
export work out bin pw pw1 gpg_opts ncpu agekey agepub

tools=(ours ours1 zlib openssl pigz pigz6 7z gpg age)
for corpus in documents photos; do
    echo "== $corpus"
    for run in $(seq 1 "$runs"); do
        for tool in "${tools[@]}"; do
            dest=$work/dest-$tool
            rm -rf "$dest"
            mkdir -p "$dest"
            # The machine may reclaim idle page cache: read the corpus again
            # so that every tool starts from the same warm cache.
            tar cf - -C "$work" "$corpus" | cat >/dev/null # a pipe: tar skips reading for /dev/null
            measure "$tool" "$corpus" lock "$run" bash -c 'lock "$1" "$2"' _ "$tool" "$corpus"
            measure "$tool" "$corpus" unlock "$run" bash -c 'unlock "$1" "$2" "$3"' _ "$tool" "$corpus" "$dest"
            if [ "$run" = 1 ]; then
                diff -rq "$work/$corpus" "$dest/$corpus" >/dev/null ||
                    { echo "bench: $tool did not restore $corpus exactly"; exit 1; }
            fi
            rm -rf "$dest"
        done
        for f in "$out/$corpus".*; do
            printf 'size\t%s\t%s\t%s\t%s\t0\t0\n' "${f##*.}" "$corpus" "$run" "$(stat -c %s "$f")" >>"$results"
        done
    done
done

echo "== one thread of inflate alone, the bound of an unlock"
for corpus in documents photos; do
    for run in $(seq 1 "$runs"); do
        measure inflate "$corpus" unlock "$run" bash -c '"$1" -d <"$2" >/dev/null' _ "$bin/bench_zpipe" "$out/$corpus.zz"
    done
done

echo "== system calls of the documents unlock"
rm -rf "$work/dest-ours"
strace -f -c -o "$work/strace.txt" "$bin/bench_pipeline" unlock "$out/documents.qvel" "$work/dest-ours" "$pw" >/dev/null
rm -rf "$work/dest-ours"

echo "== memory: 16 workers, the corpora and 256 MiB and 1 GiB sources"
for corpus in documents photos rss256 rss1g; do
    dest=$work/dest-ours
    rm -rf "$dest"
    mkdir -p "$dest"
    tar cf - -C "$work" "$corpus" | cat >/dev/null # a pipe: tar skips reading for /dev/null
    measure ours16 "$corpus" lock 1 bash -c 'lock ours16 "$1"' _ "$corpus"
    measure ours16 "$corpus" unlock 1 bash -c 'unlock ours16 "$1" "$2"' _ "$corpus" "$dest"
    rm -rf "$dest" "$out/$corpus.q16"
done
gpgconf --kill gpg-agent || true

echo "== key derivation: DeriveKey against two openssl kdf runs"
"$bin/bench_core" --benchmark_format=json --benchmark_out="$work/bench_core.json" \
    --benchmark_out_format=json >/dev/null
for run in $(seq 1 5); do
    measure openssl-kdf x2 kdf "$run" bash -c 'for i in 1 2; do openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:"bench first person" -kdfopt hexsalt:00112233445566778899aabbccddeeff -kdfopt iter:600000 PBKDF2 >/dev/null; done'
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/load.txt"

"$py" - "$results" "$work/bench_core.json" "$runs" docs/benchmarks.md "$ncpu" "$work/load.txt" <<'PYEOF'
import json, os, platform, statistics, subprocess, sys
from collections import defaultdict
results, core_json, runs, doc, ncpu, load = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), sys.argv[6]

secs = defaultdict(list); rss = defaultdict(list); cpus = defaultdict(list); size = {}
for line in open(results):
    tool, corpus, d, run, value, kib, cpu = line.rstrip('\n').split('\t')
    cpus[(tool, corpus, d)].append(float(cpu))
    if tool == 'size':
        size[(corpus, d)] = int(value)  # here corpus is the extension, d the corpus
        continue
    secs[(tool, corpus, d)].append(float(value))
    rss[(tool, corpus, d)].append(int(kib))
med = lambda k: statistics.median(secs[k])
peak = lambda k: max(rss[k]) / 1024
cpu_med = lambda k: statistics.median(cpus[k])
# Our run less the time before its first block of file data (the key derivation).
streaming = lambda t, c, d: statistics.median(
    [a - b for a, b in zip(secs[(t, c, d)], secs[(t + '-kdf', c, d)])])

def sh(cmd):
    try:
        return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout.strip()
    except Exception:
        return '?'

cpu = sh("lscpu | sed -n 's/^Model name: *//p'") or platform.processor()
content = {c: int(sh("du -sb --apparent-size %s | cut -f1" % ('build/release/bench-data/' + c)) or 0)
           for c in ('documents', 'photos')}
files = {c: sh("find build/release/bench-data/%s -type f | wc -l" % c) for c in content}
core = json.load(open(core_json))['benchmarks']

ext = {'ours': 'qvel', 'ours1': 'q1', 'zlib': 'zz', 'openssl': 'enc', 'pigz': 'penc', 'pigz6': 'gz',
       '7z': '7z', 'gpg': 'gpg', 'age': 'age'}
names = {'ours': 'Quorvel, all %d cores (LockToStream / UnlockToFolder)' % ncpu,
         'ours1': 'Quorvel, one core (taskset -c 0)',
         'zlib': 'limit: tar + zlib alone (level 6, wbits 15, memlevel 8)',
         'openssl': 'tar | gzip -6 | openssl enc -aes-256-cbc -pbkdf2 -iter 600000',
         'pigz': 'tar | pigz -p%d -6 | openssl enc -aes-256-cbc -pbkdf2 -iter 600000' % ncpu,
         'pigz6': 'tar | pigz -6 -p%d (no cipher), output synced' % ncpu,
         '7z': '7z a -mhe=on -p (AES-256, LZMA2)',
         'gpg': 'tar | gpg --symmetric --cipher-algo AES256',
         'age': 'tar | age -R (X25519 recipient), output synced'}
tools = ['ours', 'ours1', 'zlib', 'openssl', 'pigz', 'pigz6', '7z', 'gpg', 'age']
names = {t: n.replace('|', '\\|') for t, n in names.items()}  # a pipe would end the table cell
L = []
L.append('# Benchmarks\n')
L.append('Generated by `scripts/bench.sh %d` on this project\'s build machine; the figures are' % runs)
L.append('medians of %d runs (peak RSS: the largest of the runs). MB/s counts the corpus\'s' % runs)
L.append('file content in 10^6 bytes per second of wall time, for locking and for unlocking alike.\n')
L.append('## Machine\n')
L.append('- CPU: %s, %d processors usable by the run (`nproc`), so the pipelines ran %d workers; "one core" rows ran under `taskset -c 0`, which leaves them no worker thread' % (cpu, ncpu, ncpu))
L.append('- %s; g++ %s, Release build (-O3)' % (sh('uname -sr'), sh("g++ -dumpfullversion")))
L.append('- zlib %s, %s, %s, gpg %s, pigz %s, age %s' % (sh("/usr/bin/python3 -c 'import zlib; print(zlib.ZLIB_RUNTIME_VERSION)'"),
         sh('openssl version | cut -d" " -f1,2'), sh("7z | sed -n 's/^\\(p7zip Version [^ ]*\\).*/\\1/p;s/^7-Zip \\(\\[64\\] \\)\\{0,1\\}\\([^ ]*\\).*/7-Zip \\2/p' | head -1"),
         sh("gpg --version | head -1 | awk '{print $3}'"), sh("pigz --version 2>&1 | awk '{print $2}'"), sh('age --version')))
loads = [l.strip() for l in open(load)]
L.append('- Load: %s' % '; '.join(loads))
if max(float(l.split(': ')[1].split()[0]) for l in loads) > 1.0:
    L.append('- The machine was shared: other work ran beside the benchmark (the load averages above), so every figure is lower than on an idle machine, the all-cores rows most.')
L.append('- Source files are read from the page cache (the corpus is read once before every lock run); outputs go to the same local disk.')
L.append('- The tools take turns within each run, so that other work on the machine falls on all of them alike; the medians damp that noise but do not remove it.\n')
L.append('## Corpora\n')
L.append('- documents: %.0f MB in %s text-like files of mixed sizes copied from /usr/include and /usr/share' % (content['documents'] / 1e6, files['documents']))
L.append('- photos: %.0f MB in %s files of random data, 2 to 8 MB each' % (content['photos'] / 1e6, files['photos']))
L.append('')
for c in ('documents', 'photos'):
    L.append('## %s\n' % c.capitalize())
    L.append('| Tool | Lock s | Lock MB/s | Lock CPU s | Lock peak RSS MiB | Unlock s | Unlock MB/s | Unlock CPU s | Unlock peak RSS MiB | Output MB |')
    L.append('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|')
    for t in tools:
        lk, ul = (t, c, 'lock'), (t, c, 'unlock')
        L.append('| %s | %.2f | %.1f | %.2f | %.1f | %.2f | %.1f | %.2f | %.1f | %.1f |' % (
            names[t], med(lk), content[c] / 1e6 / med(lk), cpu_med(lk), peak(lk), med(ul),
            content[c] / 1e6 / med(ul), cpu_med(ul), peak(ul), size.get((ext[t], c), 0) / 1e6))
    L.append('')
    L.append('Quorvel\'s speed as a ratio (its MB/s over the other\'s MB/s; above 1 is faster):\n')
    L.append('| Against | Lock, all cores | Unlock, all cores | Lock, one core | Unlock, one core |')
    L.append('|---|---:|---:|---:|---:|')
    for t in tools[2:]:
        L.append('| %s | %.2f | %.2f | %.2f | %.2f |' % (names[t],
            med((t, c, 'lock')) / med(('ours', c, 'lock')), med((t, c, 'unlock')) / med(('ours', c, 'unlock')),
            med((t, c, 'lock')) / med(('ours1', c, 'lock')), med((t, c, 'unlock')) / med(('ours1', c, 'unlock'))))
    L.append('| %s, key derivation excluded | %.2f | %.2f | %.2f | %.2f |' % (names['zlib'],
        med(('zlib', c, 'lock')) / streaming('ours', c, 'lock'), med(('zlib', c, 'unlock')) / streaming('ours', c, 'unlock'),
        med(('zlib', c, 'lock')) / streaming('ours1', c, 'lock'), med(('zlib', c, 'unlock')) / streaming('ours1', c, 'unlock')))
    L.append('')
    L.append('Before its first block of file data a Quorvel run spends, on all cores, %.2f s (lock) and %.2f s (unlock); on one core %.2f s and %.2f s: nearly all of it the key derivation.\n' % (
        med(('ours-kdf', c, 'lock')), med(('ours-kdf', c, 'unlock')), med(('ours1-kdf', c, 'lock')), med(('ours1-kdf', c, 'unlock'))))

kdf = next(b for b in core if b['name'].startswith('BM_DeriveKey'))
kdf_ms = kdf['real_time']
ossl_ms = med(('openssl-kdf', 'x2', 'kdf')) * 1000
L.append('## Key derivation\n')
L.append('`DeriveKey` at 600000 iterations (two PBKDF2-HMAC-SHA256 runs side by side, then one HMAC): %.0f ms.' % kdf_ms)
L.append('Two `openssl kdf -kdfopt digest:SHA256 -kdfopt iter:600000 PBKDF2` runs, one after the other, process start included: %.0f ms (median of 5).\n' % ossl_ms)

L.append('## Sealed chunk stream (Google Benchmark, 64 MiB in memory)\n')
L.append('| Benchmark | Suite | MB/s |')
L.append('|---|---|---:|')
for b in core:
    if b['name'].startswith(('BM_SealWriter', 'BM_SealReader')) and 'bytes_per_second' in b:
        L.append('| %s | %s | %.0f |' % (b['name'].split('/')[0][3:], b.get('label', ''), b['bytes_per_second'] / 1e6))
L.append('')

L.append('## Memory with 16 workers\n')
L.append('| Source | Lock peak RSS MiB | Unlock peak RSS MiB |')
L.append('|---|---:|---:|')
mem = (('documents', 'documents'), ('photos', 'photos'), ('rss256', 'one random file of 256 MiB'),
       ('rss1g', 'one random file of 1 GiB'))
for c, label in mem:
    L.append('| %s | %.1f | %.1f |' % (label, peak(('ours16', c, 'lock')), peak(('ours16', c, 'unlock'))))
L.append('')

L.append('## The goals of the threaded pipelines\n')
L.append('Time of Quorvel over the time of the peer (below 1 is faster), on all %d cores and on one (`taskset -c 0`, Quorvel alone; the peer on all cores):\n' % ncpu)
L.append('| Figure | All cores | One core | Goal (all cores) | Met |')
L.append('|---|---:|---:|---:|---|')
def against(label, peer, c, d, want):
    r = med(('ours', c, d)) / med((peer, c, d))
    r1 = med(('ours1', c, d)) / med((peer, c, d))
    L.append('| %s | %.2f × (%.2f s against %.2f s) | %.2f × | at most %.2f × | %s |' % (
        label, r, med(('ours', c, d)), med((peer, c, d)), r1, want, 'yes' if r <= want else '**no**'))
against('lock, documents, against `tar \\| pigz -6 -p%d`' % ncpu, 'pigz6', 'documents', 'lock', 0.6)
against('unlock, documents, against `age -d \\| tar x`', 'age', 'documents', 'unlock', 0.67)
against('lock, photos, against `tar \\| age`', 'age', 'photos', 'lock', 1.0)
for c in ('documents', 'photos'):
    a, b = size[('qvel', c)], size[('q1', c)]
    L.append('| output size on all cores against one core, %s | %+.3f %% | | within 0.5 %% | %s |' % (
        c, 100.0 * (a - b) / b, 'yes' if abs(a - b) <= 0.005 * b else '**no**'))
L.append('')
L.append('## Goals\n')
L.append('| Goal | Measured | Met |')
L.append('|---|---|---|')
def goal(text, value, ok):
    L.append('| %s | %s | %s |' % (text, value, 'yes' if ok else '**no**'))
def ratio(a, b, c, d):
    return med((a, c, d)) / med((b, c, d))
want = 0.7 * ncpu
r = ratio('zlib', 'ours', 'documents', 'lock')
goal('lock on all %d cores ≥ 0.7 × %d = %.1f × the zlib limit, documents' % (ncpu, ncpu, want), '%.2f ×' % r, r >= want)
r = med(('zlib', 'documents', 'lock')) / streaming('ours', 'documents', 'lock')
goal('the same, key derivation excluded', '%.2f ×' % r, r >= want)
goal('lock on all cores faster than tar \\| age, photos', '%.2f s against %.2f s' % (
    med(('ours', 'photos', 'lock')), med(('age', 'photos', 'lock'))), med(('ours', 'photos', 'lock')) < med(('age', 'photos', 'lock')))
r = ratio('zlib', 'ours1', 'photos', 'lock')
goal('lock on one core ≥ 3 × the zlib limit, photos (stored blocks)', '%.2f ×' % r, r >= 3)
for c in ('documents', 'photos'):
    r = ratio('zlib', 'ours', c, 'unlock')
    goal('unlock ≥ 1.25 × "inflate \\| tar x", %s' % c, '%.2f ×' % r, r >= 1.25)
    r = med(('zlib', c, 'unlock')) / streaming('ours', c, 'unlock')
    goal('the same, key derivation excluded, %s' % c, '%.2f ×' % r, r >= 1.25)
    for t in ('7z', 'age'):
        r = ratio(t, 'ours', c, 'unlock')
        goal('unlock faster than %s, %s' % (t, c), '%.2f ×' % r, r > 1)
for c in ('documents', 'photos'):
    a, b = size[('qvel', c)], size[('q1', c)]
    goal('size on all cores within 0.5 %% of one core, %s' % c, '%+.3f %%' % (100.0 * (a - b) / b), abs(a - b) <= 0.005 * b)
goal('key derivation ≤ 0.6 × two openssl kdf runs', '%.2f ×' % (kdf_ms / ossl_ms), kdf_ms <= 0.6 * ossl_ms)
peaks = [peak(('ours16', c, d)) for c, _ in mem for d in ('lock', 'unlock')]
goal('peak RSS under 64 MiB with 16 workers', 'at most %.1f MiB' % max(peaks), max(peaks) < 64)
for d in ('lock', 'unlock'):
    a, b = peak(('ours16', 'rss256', d)), peak(('ours16', 'rss1g', d))
    goal('%s peak RSS for 1 GiB within 10 %% of 256 MiB, 16 workers' % d, '%.1f against %.1f MiB' % (b, a), abs(b - a) <= 0.10 * a)
L.append('')

calls = {}
for line in open(results.replace('results.tsv', 'strace.txt')):
    f = line.split()
    if len(f) >= 5 and f[-1] in ('openat', 'close', 'mkdirat', 'newfstatat', 'fcntl', 'write', 'linkat'):
        calls[f[-1]] = (int(f[3]), int(f[4]) if len(f) == 6 else 0)
n = int(files['documents'])
cc = lambda k: calls.get(k, (0, 0))
L.append('## Where the time goes\n')
L.append('Every Quorvel run first derives the key: two PBKDF2-HMAC-SHA256 runs of 600000 iterations, side by')
L.append('side when there are two cores, one after the other on one. That fixed cost comes before the first')
L.append('block of file data (the figures under each table) and is what the "key derivation excluded" rows')
L.append('leave out; the limit and pigz pay nothing like it (openssl\'s one PBKDF2 run aside), and age, with a')
L.append('recipient key, pays nothing at all.')
L.append('')
L.append('The lock lists the source while two threads derive the key and goes on compressing beside the')
L.append('derivation: the calling thread reads the files, %d workers deflate blocks of 128 KiB (a group without' % ncpu)
L.append('dictionary every 4 MiB) and one more thread seals and writes them in order once the key is there.')
L.append('So the lock\'s first block of file data no longer waits for the key, and its "key derivation excluded"')
L.append('rows take off time the lock no longer spends waiting: read them for the unlock only.')
L.append('on the documents it used %.2f s of CPU in %.2f s (one core: %.2f s in %.2f s).' % (
    cpu_med(('ours', 'documents', 'lock')), med(('ours', 'documents', 'lock')),
    cpu_med(('ours1', 'documents', 'lock')), med(('ours1', 'documents', 'lock'))))
L.append('Spread evenly over %d cores that CPU time takes %.2f s, and with the key derivation before it' % (
    ncpu, cpu_med(('ours', 'documents', 'lock')) / ncpu))
L.append('%.2f s: %.1f × the limit at the very best, on a machine with nothing else to run.' % (
    cpu_med(('ours', 'documents', 'lock')) / ncpu + med(('ours-kdf', 'documents', 'lock')),
    med(('zlib', 'documents', 'lock')) / (cpu_med(('ours', 'documents', 'lock')) / ncpu + med(('ours-kdf', 'documents', 'lock')))))
L.append('The photos\' blocks fail the level-1 trial and are stored, so their lock costs a copy, the trial and')
L.append('the cipher: %.2f s of CPU on one core against %.2f s for the limit\'s level-6 pass.' % (
    cpu_med(('ours1', 'photos', 'lock')), cpu_med(('zlib', 'photos', 'lock'))))
L.append('`tar | age` neither compresses nor derives a key and locks the photos in %.2f s; Quorvel\'s key' % med(('age', 'photos', 'lock')))
L.append('derivation alone takes %.2f s of its %.2f s, and sealing and writing the payload run on one thread, in order.' % (
    med(('ours-kdf', 'photos', 'lock')), med(('ours', 'photos', 'lock'))))
L.append('')
L.append('The unlock opens chunks on one thread; the groups of the entry stream inflate on workers and one thread')
L.append('takes them in order (a stream without groups inflates on that thread alone), another checks the')
L.append('Adler-32, and the calling thread reads the entries and makes the folders in order; up to four')
L.append('writer threads write the files, each under no name, and name each once it is whole and every file')
L.append('before it is named.')
L.append('Without groups one zlib stream inflates only in order: zlib alone inflates the')
L.append('documents\' stream in %.2f s on one thread (the photos\' in %.2f s), and with the key derivation' % (
    med(('inflate', 'documents', 'unlock')), med(('inflate', 'photos', 'unlock'))))
L.append('first no unlock of the documents can end before %.2f s (photos: %.2f s), against %.2f s (%.2f s) for' % (
    med(('inflate', 'documents', 'unlock')) + med(('ours-kdf', 'documents', 'unlock')),
    med(('inflate', 'photos', 'unlock')) + med(('ours-kdf', 'photos', 'unlock')),
    med(('zlib', 'documents', 'unlock')), med(('zlib', 'photos', 'unlock'))))
L.append('the limit, whose inflate and `tar x` overlap in two processes. The documents unlock took %.2f s of wall' % (
    med(('ours', 'documents', 'unlock'))))
L.append('time and %.2f s of CPU.' % cpu_med(('ours', 'documents', 'unlock')))
L.append('The documents unlock (%d files) makes %d openat, %d close, %d linkat and %d mkdirat calls (strace).' % (
    n, cc('openat')[0], cc('close')[0], cc('linkat')[0], cc('mkdirat')[0]))
L.append('')

L.append('## Settings\n')
L.append('- Quorvel: `bench/bench_pipeline`, "aes-256-gcm", 600000 iterations, compression on (zlib level 6), 64 KiB chunks; the lock writes the payload to a file (no stub), the lock syncs the payload to the disk before it ends, as the locker does; the unlock restores it into an empty folder. The time includes the key derivation. "All cores" runs one worker per usable processor; "one core" runs under `taskset -c 0`, where the pipelines start no thread; the memory rows set 16 workers with `-j16`.')
L.append('- The limit: `tar cf - DIR | bench_zpipe -c` and `bench_zpipe -d | tar xf -`, where `bench/bench_zpipe` is zlib alone at the payload\'s settings in 64 KiB blocks: what one thread of compression costs, with no listing, no cipher and no file writing of our own.')
L.append('- openssl: AES-256-CBC, PBKDF2-HMAC-SHA256 at 600000 iterations (one run), gzip level 6; the pigz row is the same with `pigz -p%d -6` in place of gzip (and `pigz -d` to unlock).' % ncpu)
L.append('- 7z: 7z format, LZMA2 at the default level 5, AES-256 with encrypted headers; its key derivation is SHA-256 over 2^19 rounds. 7-Zip compresses on several threads.')
L.append('- gpg: AES256, the default compression (ZIP, level 6), S2K mode 3 (iterated and salted) with SHA-256 and the largest count, 65011712 bytes; batch mode, passphrase from a file descriptor.')
L.append('- age: ChaCha20-Poly1305 in 64 KiB chunks, no compression, to an X25519 recipient (age asks for a passphrase only on a terminal), so no key derivation.')
L.append('- Peak RSS is that of the largest single process of a pipeline (GNU time\'s maximum resident set size).')
# The windows' section, measured on its own (scripts/bench.sh windows), stays.
old = open(doc).read() if os.path.exists(doc) else ''
kept = old.find('## The windows against the terminal')
if kept >= 0:
    L.append(old[kept:].rstrip('\n'))
open(doc, 'w').write('\n'.join(L) + '\n')
print('wrote', doc)
PYEOF

bench_windows "$runs"
