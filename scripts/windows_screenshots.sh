#!/bin/sh
# Screenshots of the Windows programs' windows under Wine and a virtual X
# server, at 96 and 144 DPI (Wine's LogPixels), and a program for any 2 of 3
# people at 96 and 192 DPI, into docs/screenshots:
#   scripts/windows_screenshots.sh [WINDOWS_BUILD [LINUX_BUILD]]
# WINDOWS_BUILD (default build/windows-test) holds quorvel.exe and velstub.exe;
# LINUX_BUILD (default build/dev) holds qvel_make_locked, which makes the
# locked programs whose passphrase and people layouts are shown.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "${1:-$root/build/windows-test}" && pwd)
linux=$(cd "${2:-$root/build/dev}" && pwd)
out=$root/docs/screenshots
work=$(mktemp -d "${TMPDIR:-/tmp}/qvel-winshots-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/Holiday photos"
printf 'itinerary\n' >"$work/Holiday photos/itinerary.txt"
"$linux/tests/stub/qvel_make_locked" "$win/stub/velstub.exe" "$work/Holiday photos" \
    "$work/Holiday photos.exe" pass "first person" "second person"
"$linux/tests/stub/qvel_make_locked" "$win/stub/velstub.exe" "$work/Holiday photos" \
    "$work/Family papers.exe" people 2 Alice "alice passphrase" Bob "bob passphrase" \
    Zoë "zoe passphrase"

# One window at a time: start it, wait until it is mapped, take its picture.
cat >"$work/shoot.sh" <<'EOF'
#!/bin/sh
set -eu
dpi=$1 exe=$2 title=$3 png=$4
keys=${5:-}
export WINEPREFIX="$WORK/prefix-$dpi" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
if [ ! -d "$WINEPREFIX" ]; then
    wine wineboot --init >/dev/null 2>&1
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
        >/dev/null 2>&1
    wineserver -w
fi
wine "$exe" >/dev/null 2>&1 &
pid=$!
id=
for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] && break
    sleep 0.2
done
[ -n "$id" ] || { echo "windows_screenshots.sh: no window \"$title\"" >&2; exit 1; }
sleep 2
if [ -n "$keys" ]; then
    # Typed into the window, whose first box has the focus.
    xdotool windowfocus --sync "$id"
    # shellcheck disable=SC2086
    xdotool key --delay 100 $keys
    sleep 1
fi
import -window "$id" "$png"
kill "$pid" 2>/dev/null || true
wineserver -k || true
EOF
chmod +x "$work/shoot.sh"
export WORK="$work"

for dpi in 96 144; do
    "$root/tests/support/xvfb.sh" "$work/shoot.sh" "$dpi" "$win/locker/quorvel.exe" \
        "Quorvel 1.0 - two-person file lock" "$out/windows-locker-$dpi.png"
    "$root/tests/support/xvfb.sh" "$work/shoot.sh" "$dpi" "$work/Holiday photos.exe" \
        "Quorvel - secure file" "$out/windows-stub-passphrases-$dpi.png"
    "$root/tests/support/xvfb.sh" "$work/shoot.sh" "$dpi" "$win/stub/velstub.exe" \
        "Quorvel - secure file" "$out/windows-stub-empty-$dpi.png"
done
for dpi in 96 192; do
    "$root/tests/support/xvfb.sh" "$work/shoot.sh" "$dpi" "$work/Family papers.exe" \
        "Quorvel - secure file" "$out/windows-stub-people-$dpi.png"
done
# Three people, two needed: the choice of people is five steps of Tab from
# the first passphrase box. At 192 DPI the window is taller than 1024 pixels.
for dpi in 96 192; do
    QVEL_XVFB_SCREEN=1920x1440x24 "$root/tests/support/xvfb.sh" "$work/shoot.sh" "$dpi" \
        "$win/locker/quorvel.exe" "Quorvel 1.0 - two-person file lock" "$out/windows-locker-people-$dpi.png" \
        "Tab Tab Tab Tab Tab Down"
done
echo "windows_screenshots.sh: written to $out"
