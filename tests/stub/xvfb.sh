#!/bin/sh
# Runs one test program under a virtual X server of its own. Concurrent runs
# start their search for a free display number at different places.
exec xvfb-run -a -n "$(($$ % 4000 + 100))" -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
