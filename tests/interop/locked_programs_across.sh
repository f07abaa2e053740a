#!/usr/bin/env bash
# Locked programs cross between the systems: the Linux locker makes a Windows
# program (quorvel --lock ... --output Report.exe) that the Windows build
# opens under Wine, in the stub's window too, where the system's own calls
# read its icon; the Windows build's lock run makes a Linux program under Wine
# that opens on Linux with its own command line, its icon read back by the
# independent reader.
#   locked_programs_across.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(realpath "$1")
windows=$(realpath "$2")
export WINEPREFIX=$windows/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# wine_test ENV PROGRAM FILTER [WRAPPER...]: one case of a Windows test
# program, which must run, not skip.
wine_test() {
    local out
    out=$(env "$1" "${@:4}" wine "$2" --gtest_filter="$3" 2>&1) || {
        printf '%s\n' "$out"
        return 1
    }
    if ! grep -q '^\[  PASSED  \] 1 test' <<<"$out" || grep -q 'SKIPPED' <<<"$out"; then
        printf '%s\n' "$out"
        echo "across: $3 did not run" >&2
        return 1
    fi
}
pass=$(printf 'first person\nsecond person\n')

# A tree with names outside ASCII and a file larger than one chunk, and an
# icon of three images, fewer than the stub's own fourteen.
tree() {
    mkdir -p "$1/Tree/a/b" "$1/Tree/empty" "$1/Tree/日本語"
    printf 'hello\n' >"$1/Tree/a/b/hello.txt"
    printf 'Grüße\n' >"$1/Tree/日本語/ключ.md"
    head -c 300000 /dev/urandom >"$1/Tree/a/random.bin"
    /usr/bin/python3 "$here/windows_program.py" subset "$here/../../assets/qvel.ico" 3 "$1/three.ico"
}

# Linux to Windows.
mkdir "$work/to-windows"
tree "$work/to-windows"
cp "$work/to-windows/three.ico" "$work/to-windows/chosen.ico"
"$linux/locker/quorvel" --lock "$work/to-windows/Tree" --output "$work/to-windows/Report.exe" \
    --icon "$work/to-windows/three.ico" --passphrase-fd 3 --passphrase-fd 3 3<<<"$pass" >/dev/null
wine_test "QVEL_LOCKED_ELSEWHERE=Z:$work/to-windows" "$windows/tests/sfx/vel_sfx_windows_test.exe" \
    SfxWindows.ProgramMadeByTheLinuxLockerOpens
# The stub's window draws on an X server of its own, in the prefix of the
# window tests.
WINEPREFIX=$windows/wine-gui wine_test "QVEL_LOCKED_ELSEWHERE=Z:$work/to-windows" \
    "$windows/tests/stub/stub_view_test.exe" \
    StubWin32View.ProgramMadeByTheLinuxLockerOpensInTheWindow "$here/../support/xvfb.sh"
echo "across: a Windows program of the Linux locker opens under Wine, in the stub's window too"

# Windows to Linux.
mkdir "$work/to-linux"
tree "$work/to-linux"
wine_test "QVEL_LINUX_PROGRAM_OUT=Z:$work/to-linux" "$windows/tests/locker/lock_run_windows_test.exe" \
    LockRunWindows.MakesALinuxProgramWithTheChosenIcon
program=$work/to-linux/Report.run
chmod +x "$program"
"$program" --passphrase-fd 3 --passphrase-fd 3 --extract "$work/opened" 3<<<"$pass"
diff -r "$work/to-linux/Tree" "$work/opened/Tree"
/usr/bin/python3 "$here/qvelres_reader.py" check-icon "$program" "$work/to-linux/three.ico"
echo "across: a Linux program of the Windows locker opens on Linux, with its icon"
