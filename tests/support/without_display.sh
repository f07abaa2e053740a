#!/bin/sh
# Starts a program where no display can be opened and no terminal can be
# asked on, and checks that it says so in its own words, on one line, and
# ends with the status for it, instead of showing nothing or GTK's message.
# usage: without_display.sh EXE NAME STATUS   (NAME: how the program names itself)
exe=$1
name=$2
want=$3
err=$(env -u DISPLAY -u WAYLAND_DISPLAY setsid -w "$exe" 2>&1 >/dev/null </dev/null)
status=$?
case $err in
"$name: cannot open the display"*) said=yes ;;
*) said=no ;;
esac
if [ "$status" -ne "$want" ] || [ "$said" != yes ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ]; then
    echo "exit $status, said: $err"
    exit 1
fi
echo "$name says it cannot open the display: $err"
