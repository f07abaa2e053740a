#!/usr/bin/env bash
# Runs the desktop's validators on what the package installs, and fails on any
# error or warning they report (hints and notes pass):
#
#   validate.sh desktop FILE.desktop
#   validate.sh appstream FILE.metainfo.xml VERSION   the newest release must be VERSION
#   validate.sh tree ROOT                              the AppStream data with the
#                                                      desktop entry beside it
set -uo pipefail

# quiet_pass COMMAND...: runs COMMAND, shows what it says, and fails when it
# fails or says anything worse than a hint.
quiet_pass() {
    local out status
    out=$("$@" 2>&1)
    status=$?
    [ -n "$out" ] && printf '%s\n' "$out"
    [ "$status" -eq 0 ] && ! grep -qE '(^|: )(error|warning): |^ *[EW]: ' <<<"$out"
}

case ${1:-} in
desktop)
    quiet_pass desktop-file-validate "$2"
    ;;
appstream)
    quiet_pass appstreamcli validate --no-net --pedantic "$2" || exit 1
    newest=$(grep -o '<release version="[^"]*"' "$2" | head -n 1 | cut -d'"' -f2)
    if [ "$newest" != "$3" ]; then
        echo "the newest release in $2 is \"$newest\", not the project's version $3"
        exit 1
    fi
    ;;
tree)
    quiet_pass appstreamcli validate-tree --no-net --pedantic "$2"
    ;;
*)
    echo "usage: validate.sh desktop FILE | appstream FILE VERSION | tree ROOT" >&2
    exit 2
    ;;
esac
