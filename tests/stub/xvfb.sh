#!/bin/sh
# Runs one test program under a virtual X server of its own. Concurrent runs
# start their search for a free display number at different places.
#
# GLib and GTK are built without frame pointers: in a sanitizer run only the
# slow unwinder sees the stack inside them, so that the leak suppressions of
# their one-time caches can match.
if [ -n "${ASAN_OPTIONS+set}" ]; then
    export ASAN_OPTIONS="${ASAN_OPTIONS}:fast_unwind_on_malloc=0"
fi
exec xvfb-run -a -n "$(($$ % 4000 + 100))" -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
