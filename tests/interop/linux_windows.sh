#!/usr/bin/env bash
# Payloads cross between the systems: a tree locked by the Linux build opens with
# the Windows build under Wine into a byte-identical tree with the same times, and
# the reverse, with passphrases and with a key file.
#   linux_windows.sh LINUX_TOOL WINDOWS_TOOL WINE_PREFIX
set -euo pipefail

linux_tool=$1
windows_tool=$2
export WINEPREFIX
WINEPREFIX=$(realpath "$3")
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree with what payloads carry: nested and empty folders, names outside ASCII,
# an empty file and a file larger than one chunk.
tree=$work/Tree
mkdir -p "$tree/a/b/c" "$tree/empty" "$tree/日本語"
printf 'hello\n' >"$tree/a/b/c/hello.txt"
: >"$tree/a/empty.bin"
printf 'Grüße\n' >"$tree/日本語/ключ 😀.md"
head -c 300000 /dev/urandom >"$tree/a/random.bin"
# Times to the second, which both systems hold, folders set after what they hold;
# one before 1970.
find "$tree" -depth -exec touch -d @1500000000 {} +
touch -d @946684800 "$tree/a/b/c/hello.txt"
touch -d @-86400 "$tree/a/empty.bin"

# Every item below a folder with its modification time.
times() { (cd "$1" && find . -printf '%p %T@\n' | sort); }

# Wine shows the build machine's root as drive Z:.
windows() { wine "$windows_tool" "$1" "Z:$2" "Z:$3" "$4"; }

for mode in passphrase keyfile; do
    "$linux_tool" lock "$tree" "$work/linux-$mode.qvel" "$mode"
    windows unlock "$work/linux-$mode.qvel" "$work/on-windows-$mode" "$mode"
    diff -r "$tree" "$work/on-windows-$mode/Tree"
    diff <(times "$tree") <(times "$work/on-windows-$mode/Tree")

    windows lock "$tree" "$work/windows-$mode.qvel" "$mode"
    "$linux_tool" unlock "$work/windows-$mode.qvel" "$work/on-linux-$mode" "$mode"
    diff -r "$tree" "$work/on-linux-$mode/Tree"
    diff <(times "$tree") <(times "$work/on-linux-$mode/Tree")
    echo "interop: $mode payloads open on the other system"
done
