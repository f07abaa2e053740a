#!/bin/sh
# Runs one test program under a virtual X server of its own. The server picks a
# free display number itself and reports it (-displayfd) once it accepts
# clients, so concurrent runs never race for the same number. It never resets
# (-noreset): by default an X server starts over when its last client leaves,
# and a program or an xdotool connecting in that moment is refused.
# QVEL_XVFB_SCREEN gives another screen than 1280x1024x24.
#
# GLib and GTK are built without frame pointers: in a sanitizer run only the
# slow unwinder sees the stack inside them, so that the leak suppressions of
# their one-time caches can match.
if [ -n "${ASAN_OPTIONS+set}" ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS}:fast_unwind_on_malloc=0"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/qvel-xvfb-XXXXXX") || exit 1
Xvfb -displayfd 3 -noreset -screen 0 "${QVEL_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
cleanup() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Up to 60 seconds: a busy machine starts the server slowly.
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 600 ]; then
        echo "xvfb.sh: the virtual X server did not start:" >&2
        cat "$dir/log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done

DISPLAY=":$(cat "$dir/display")" "$@"
