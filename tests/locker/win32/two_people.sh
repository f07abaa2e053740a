#!/usr/bin/env bash
# Two people lock a folder with quorvel.exe and open the locked program, with
# real X input (xdotool) under Wine, as they would at one desktop:
#   two_people.sh QUORVEL_EXE WINDOW_PROBE_EXE
# Each validates a passphrase through the re-enter dialog; the source is typed
# and Encrypt saves through the system's save dialog. The .exe made opens in
# Wine: a wrong pair (each in the other's box) empties both boxes, so the
# right pair typed next unlocks, and Extract gives files identical to the
# source.
#
# Win32 controls have no X windows of their own: the window probe (a Win32
# program beside them) finds each control by its class and caption or its
# place among its siblings, tells where it is on the screen, and waits for
# what each step must bring about (a window, the focus, a text), so that
# every click lands on the control as it is laid out now and no step waits a
# fixed time.
set -euo pipefail
quorvel=$1
probe=$2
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

# The probe of this Wine session; it ends with the session.
start_probe() {
    coproc PROBE { exec wine "$probe" 2>/dev/null; }
}
# ask FIELD...: one question to the probe; fails the test unless the state
# asked for came about. What it answered after "ok" is in $answer.
ask() {
    local IFS=$'\t'
    printf '%s\n' "$*" >&"${PROBE[1]}"
    IFS= read -r answer <&"${PROBE[0]}" || fail "the window probe ended at: $*"
    answer=${answer%$'\r'}
    case $answer in
    ok*) answer=${answer#ok} ;;
    *) fail "$answer: $*" ;;
    esac
}
# click TITLE STEP...: a real click at the centre of the control.
click() {
    ask point "$@"
    local x y
    read -r x y <<<"$answer"
    xdotool mousemove "$x" "$y" click 1
}
# type_into TEXT TITLE STEP...: clicks the box, and types TEXT once it has the
# focus; the box must then hold TEXT's characters and no others.
type_into() {
    local text=$1
    shift
    click "$@"
    ask focus "$@"
    xdotool type --delay 20 "$text"
    ask length "${#text}" "$@"
}
# replace_text TEXT TITLE STEP...: the same over what the box holds.
replace_text() {
    local text=$1
    shift
    click "$@"
    ask focus "$@"
    xdotool key ctrl+a BackSpace
    ask length 0 "$@"
    xdotool type --delay 20 "$text"
    ask length "${#text}" "$@"
}
# answer_dialog TITLE TEXT: types TEXT where the dialog has its focus, then
# presses Enter; the dialog must close.
answer_dialog() {
    ask window "$1"
    ask focus "$1"
    if [ -n "$2" ]; then
        xdotool key ctrl+a BackSpace
        ask length 0 "$1"
        xdotool type --delay 20 "$2"
        ask length "${#2}" "$1"
    fi
    xdotool key Return
    ask gone "$1"
}

main="Quorvel 1.0 - two-person file lock"
wine "$quorvel" >/dev/null 2>&1 &
start_probe
ask window "$main"
# validate ROW PASSPHRASE: typed in its row, proved in the re-enter dialog.
validate() {
    local word=first
    [ "$1" = 1 ] || word=second
    type_into "$2" "$main" "Button=Passphrase" "Edit#$1"
    click "$main" "Button=Passphrase" "Button=Lock $1"
    answer_dialog "Re-enter $word passphrase" "$2"
    ask shown "$main" "Button=Passphrase" "Static=Validated#$1"
}
validate 1 "first person's phrase"
validate 2 "second person's phrase"
type_into "$(winpath "$work/Holiday photos")" "$main" Edit
# Leaving the source box loads it and proposes the name.
click "$main" "Button=Self Extracting File" Edit
ask text "Holiday photos-locked" "$main" "Button=Self Extracting File" Edit
click "$main" "Button=Encrypt and create the locked program"
answer_dialog "Save the locked program as" "$(winpath "$work/Holiday photos.exe")"
answer_dialog "Information" ""
[ -f "$work/Holiday photos.exe" ] || fail "no locked program was made"
echo "two_people.sh: locked"
# The locker has done its part; the session ends with it, and its probe.
wineserver -k
wineserver -w

stub="Quorvel - secure file"
wine "$work/Holiday photos.exe" >/dev/null 2>&1 &
start_probe
ask window "$stub"
# unlock FIRST SECOND: each person types into their box and presses its
# Unlock, then Extract.
unlock() {
    type_into "$1" "$stub" "Edit#1"
    click "$stub" "Button=Unlock 1"
    ask shown "$stub" "Static=First passphrase entered. Waiting for the second person."
    type_into "$2" "$stub" "Edit#2"
    click "$stub" "Button=Unlock 2"
    ask shown "$stub" "Static=Both passphrases entered. Press Extract."
    click "$stub" "Button=Extract"
}
replace_text "$(winpath "$work/out")" "$stub" "Edit#3"
# Each person's passphrase in the other's box: both boxes are emptied.
unlock "second person's phrase" "first person's phrase"
ask shown "$stub" "Static=Wrong passphrases. Both people must enter theirs again."
ask length 0 "$stub" "Edit#1"
ask length 0 "$stub" "Edit#2"
echo "two_people.sh: a wrong pair tried"
[ ! -e "$work/out/Holiday photos/itinerary.txt" ] || fail "a wrong pair extracted files"
# Typed into the boxes as they are now: had they kept the wrong text, they
# would hold more than the right pair's characters.
unlock "first person's phrase" "second person's phrase"
ask shown "$stub" "Static=Done. Files extracted to *"
diff -r "$work/Holiday photos" "$work/out/Holiday photos" || fail "the files differ"
echo "two_people.sh: locked and opened by two people, files identical"
