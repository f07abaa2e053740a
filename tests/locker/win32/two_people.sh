#!/bin/sh
# Two people lock a folder with quorvel.exe and open the locked program, with
# real X input (xdotool) under Wine, as they would at one desktop:
#   two_people.sh QUORVEL_EXE
# Each validates a passphrase through the re-enter dialog; the source is typed
# and Encrypt saves through the system's save dialog. The .exe made opens in
# Wine: a wrong pair (each in the other's box) empties both boxes, so the
# right pair typed next unlocks, and Extract gives files identical to the
# source. Clicks go to the designed 96-DPI boxes of the controls.
set -eu
quorvel=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/qvel-two-XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "two_people.sh: $*" >&2
    exit 1
}

mkdir -p "$work/Holiday photos/Lisbon" "$work/out"
printf 'itinerary\n' >"$work/Holiday photos/itinerary.txt"
head -c 300000 /dev/urandom >"$work/Holiday photos/Lisbon/tram.bin"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

wine wineboot --init >/dev/null 2>&1
wineserver -w

# The id of the visible window titled exactly $1, waiting up to 60 s.
window() {
    for _ in $(seq 1 300); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.2
    done
    fail "no window \"$1\""
}
gone() {
    for _ in $(seq 1 600); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.2
    done
    fail "the window \"$1\" stays"
}
click() { # window x y
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.3
}
typein() { # window x y text: replaces the box's text
    click "$1" "$2" "$3"
    xdotool key ctrl+a BackSpace
    xdotool type --delay 20 "$4"
    sleep 0.2
}
validate() { # window row-y button-y passphrase caption
    typein "$1" 285 "$2" "$4"
    click "$1" 513 "$3"
    dialog=$(window "$5")
    xdotool type --delay 20 "$4"
    xdotool key Return
    gone "$5"
}

wine "$quorvel" >/dev/null 2>&1 &
main=$(window "Quorvel 1.0 - two-person file lock")
sleep 1
validate "$main" 86 86 "first person's phrase" "Re-enter first passphrase"
validate "$main" 116 116 "second person's phrase" "Re-enter second passphrase"
typein "$main" 203 176 "$(winpath "$work/Holiday photos")"
# Leaving the source box loads it and proposes the name.
click "$main" 415 352
click "$main" 280 433
save=$(window "Save the locked program as")
xdotool key ctrl+a
xdotool type --delay 20 "$(winpath "$work/Holiday photos.exe")"
xdotool key Return
info=$(window "Information")
xdotool key Return
gone "Information"
[ -f "$work/Holiday photos.exe" ] || fail "no locked program was made"
echo "two_people.sh: locked"
# The locker has done its part; the session ends with it.
wineserver -k
wineserver -w

wine "$work/Holiday photos.exe" >/dev/null 2>&1 &
stub=$(window "Quorvel - secure file")
sleep 1
unlock() { # first second
    typein "$stub" 205 96 "$1"
    click "$stub" 440 96
    typein "$stub" 205 126 "$2"
    click "$stub" 440 126
    typein "$stub" 205 176 "$(winpath "$work/out")"
    click "$stub" 80 215
    sleep 8
}
# Each person's passphrase in the other's box: both boxes are emptied.
unlock "second person's phrase" "first person's phrase"
echo "two_people.sh: a wrong pair tried"
[ ! -e "$work/out/Holiday photos/itinerary.txt" ] || fail "a wrong pair extracted files"
# Typed into boxes that were not emptied, the right pair would not match.
click "$stub" 205 96
xdotool type --delay 20 "first person's phrase"
click "$stub" 440 96
click "$stub" 205 126
xdotool type --delay 20 "second person's phrase"
click "$stub" 440 126
click "$stub" 80 215
sleep 8
diff -r "$work/Holiday photos" "$work/out/Holiday photos" || fail "the files differ"
echo "two_people.sh: locked and opened by two people, files identical"
