#!/bin/sh
# The Windows programs start on a clean Windows: each imports only DLLs that
# every Windows 10 and 11 has (Wine brings a zlib1.dll of its own, so a run
# cannot show a missing one; the import table can), and so does a locked
# program made from the stub. With a size limit, velstub.exe, which every
# recipient downloads, must stay below it.
#   clean_windows.sh OBJDUMP VELSTUB QUORVEL MAKE_LOCKED MAX_STUB_BYTES|- -- WINE...
set -eu
objdump=$1 velstub=$2 quorvel=$3 make_locked=$4 max_stub=$5
shift 5
[ "$1" = "--" ] || { echo "clean_windows.sh: -- WINE... expected" >&2; exit 64; }
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/qvel-clean-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0

# Compared in capitals: the linker writes the names as the import libraries
# spell them (KERNEL32.dll, ole32.dll, bcrypt.dll).
allowed="KERNEL32.DLL USER32.DLL GDI32.DLL COMCTL32.DLL COMDLG32.DLL SHELL32.DLL SHLWAPI.DLL
OLE32.DLL OLEAUT32.DLL ADVAPI32.DLL BCRYPT.DLL MSVCRT.DLL MSIMG32.DLL UXTHEME.DLL
WINDOWSCODECS.DLL"

check_imports() { # program
    dlls=$("$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p')
    [ -n "$dlls" ] || { echo "$1: no import table read" >&2; fail=1; return; }
    for dll in $dlls; do
        upper=$(printf '%s' "$dll" | tr '[:lower:]' '[:upper:]')
        case " $(echo $allowed) " in
        *" $upper "*) ;;
        *)
            echo "$1 imports $dll, which a clean Windows does not have" >&2
            fail=1
            ;;
        esac
    done
}

mkdir -p "$work/source"
printf 'contents\n' >"$work/source/a.txt"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
"$@" "$make_locked" "$(winpath "$velstub")" "$(winpath "$work/source")" \
    "$(winpath "$work/locked.exe")" pass "first person" "second person" >/dev/null 2>&1 ||
    { echo "clean_windows.sh: no locked program was made" >&2; exit 1; }

for program in "$velstub" "$quorvel" "$work/locked.exe"; do
    check_imports "$program"
done

if [ "$max_stub" != "-" ]; then
    size=$(wc -c <"$velstub")
    if [ "$size" -ge "$max_stub" ]; then
        echo "$velstub is $size bytes, not below $max_stub" >&2
        fail=1
    fi
fi
exit "$fail"
