#!/usr/bin/env bash
# Two clean release builds of one commit, in folders of different names and
# depths, carry byte-identical stubs, for Linux and for Windows: no build path
# and no time stamp gets into them, so that every build of a version carries
# the same bytes and a locker can tell an unchanged stub by its bytes.
#
#   reproducible_stubs.sh [COMMIT]    (default HEAD)
set -euo pipefail
commit=${1:-HEAD}
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d "${TMPDIR:-/tmp}/qvel-repro-XXXXXX")
trap 'rm -rf "$work"' EXIT

# build FOLDER: the commit's tree there, its release build of both stubs.
build() {
    mkdir -p "$1"
    git -C "$repo" archive "$commit" | tar -x -C "$1"
    (cd "$1" && cmake --preset release >/dev/null &&
        cmake --build --preset release -j "${JOBS:-8}" --target velstub velstub_windows >/dev/null)
}

build "$work/one/quorvel"
build "$work/a/much/longer/folder/name/src"

status=0
for stub in stub/velstub velstub-windows/stub/velstub.exe; do
    if cmp "$work/one/quorvel/build/release/$stub" "$work/a/much/longer/folder/name/src/build/release/$stub"; then
        echo "reproducible: $stub is the same in both builds"
    else
        echo "reproducible: $stub differs between the builds" >&2
        status=1
    fi
    if grep -q -a -e "$work" "$work/one/quorvel/build/release/$stub"; then
        echo "reproducible: $stub holds its build's path" >&2
        status=1
    fi
done
exit $status
