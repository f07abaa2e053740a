#!/usr/bin/env bash
# Starts the real locker on the display and checks what it shows: its window
# title at the designed client size, and the application title "qvel" on the
# window that leads its group. Started again with a path that does not exist as
# its argument, as a launcher hands over a file, it takes that path as a drop
# and warns that it cannot read it. Run under a virtual X server (xvfb.sh).
set -euo pipefail
exe=$1
title='Quorvel 1.0 - two-person file lock'

pid=""
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi' EXIT

# window_of TITLE: the id of the first window titled TITLE, waiting up to a
# minute for it (a sanitizer build on a busy machine starts slowly); nothing
# when none appears.
window_of() {
    local id=""
    for _ in $(seq 600); do
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    echo "$id"
}

"$exe" &
pid=$!
id=$(window_of "$title")
if [ -z "$id" ]; then
    echo "no window titled \"$title\""
    exit 1
fi
size=$(xwininfo -id "$id" | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w "x" h}')
if [ "$size" != "560x454" ]; then
    echo "the window is $size, not 560x454"
    exit 1
fi
if ! xwininfo -root -tree | grep -q '"qvel": ("quorvel"'; then
    echo "no window carries the application title qvel"
    exit 1
fi
echo "quorvel shows \"$title\" at 560x454"
kill "$pid"
wait "$pid" 2>/dev/null || true

missing=/nonexistent/quorvel-argument
"$exe" "$missing" &
pid=$!
if [ -z "$(window_of Warning)" ]; then
    echo "quorvel $missing shows no warning"
    exit 1
fi
echo "quorvel $missing warns that it cannot read it"
