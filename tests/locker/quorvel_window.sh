#!/usr/bin/env bash
# Starts the real locker on the display and checks what it shows: its window
# title at the designed client size, and the application title "qvel" on the
# window that leads its group. Run under a virtual X server (xvfb.sh).
set -euo pipefail
exe=$1
title='Quorvel 1.0 - two-person file lock'

"$exe" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

id=""
for _ in $(seq 100); do
    id=$(xdotool search --name "^${title}\$" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && break
    sleep 0.1
done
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
