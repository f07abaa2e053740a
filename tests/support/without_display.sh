#!/bin/sh
# Starts a program where no display can be opened and checks that it says so
# in its own words and fails, instead of showing nothing or GTK's message.
# usage: without_display.sh EXE NAME   (NAME: how the program names itself)
exe=$1
name=$2
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$exe" 2>&1 >/dev/null)
status=$?
if [ "$status" -ne 1 ] || [ "$err" != "$name: cannot open the display" ]; then
    echo "exit $status, said: $err"
    exit 1
fi
echo "$name says it cannot open the display"
