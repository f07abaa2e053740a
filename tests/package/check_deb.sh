#!/usr/bin/env bash
# Checks the Debian package that `cpack --preset release` made in BUILD (the
# release build folder): its name and control fields, that it holds exactly
# the files the install rules name, and, unpacked into a scratch root, that the
# program finds every library it links, tells its version and opens its
# window, that the manual page is the tree's, and that the desktop entry and
# the AppStream data pass their validators as installed.
#
#   check_deb.sh BUILD
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$build/quorvel_${version}_${arch}.deb
root=$(mktemp -d "${TMPDIR:-/tmp}/qvel-deb-XXXXXX")
trap 'rm -rf "$root"' EXIT

failed=0
# check WHAT COMMAND...: runs COMMAND and reports it under WHAT.
check() {
    local what=$1 out
    shift
    if out=$("$@" 2>&1); then
        echo "ok     $what"
    else
        echo "FAILED $what"
        [ -n "$out" ] && printf '%s\n' "$out" | sed 's/^/       /'
        failed=$((failed + 1))
    fi
}

field_is() { # FIELD VALUE
    local got
    got=$(dpkg-deb -f "$deb" "$1")
    [ "$got" = "$2" ] || { echo "$1 is \"$got\", not \"$2\""; return 1; }
}

control_fields() {
    field_is Package quorvel && field_is Version "$version" && field_is Architecture "$arch" &&
        field_is Section utils
}

# Depends as dpkg-shlibdeps writes it: versioned entries for the libraries
# the program links.
depends_worked_out() {
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libgtk-3-0 libglib2.0-0 libssl3 zlib1g; do
        grep -qE "(^|, )$lib \(>= [^)]+\)" <<<"$depends" || { echo "Depends: $depends"; return 1; }
    done
}

described() {
    dpkg-deb -f "$deb" Maintainer | grep -qE '^[^<]+ <[^@ ]+@[^> ]+>$' &&
        [ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 3 ]
}

expected_files() {
    echo ./usr/bin/quorvel
    echo ./usr/share/applications/quorvel.desktop
    echo ./usr/share/doc/quorvel/copyright
    for size in 16 24 32 48 64 128 256; do
        echo "./usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png"
    done
    echo ./usr/share/icons/hicolor/scalable/apps/quorvel.svg
    echo ./usr/share/metainfo/org.quorvel.quorvel.metainfo.xml
    echo ./usr/share/man/man1/quorvel.1.gz
}

holds_exactly_the_installed_files() {
    diff <(expected_files | sort) <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
}

modes_are_plain() {
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {
        want = $6 == "./usr/bin/quorvel" ? "-rwxr-xr-x" : "-rw-r--r--"
        if ($1 != want || $2 != "root/root") { print $6 ": " $1 " " $2; bad = 1 }
    } END { exit bad }'
}

icons_have_their_sizes() {
    for size in 16 24 32 48 64 128 256; do
        file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png" |
            grep -q "^PNG image data, $size x $size," || { echo "the ${size}x${size} icon"; return 1; }
    done
}

libraries_resolve() {
    local out
    out=$(ldd "$root/usr/bin/quorvel") || return 1
    ! grep -E 'not found|not a dynamic' <<<"$out"
}

# The command line runs from the package as installed.
tells_its_version() {
    local out
    out=$("$root/usr/bin/quorvel" --version </dev/null) || return 1
    [ "$out" = "quorvel $version" ] || { echo "said: $out"; return 1; }
}

# The manual page as installed reads back as the one in the tree.
manual_page_installed() {
    zcat "$root/usr/share/man/man1/quorvel.1.gz" | cmp - "$here/../../docs/quorvel.1"
}

carries_its_resources() {
    readelf -S "$root/usr/bin/quorvel" | grep -q ' \.qvelres '
}

# Both stubs: the package's locker makes Linux and Windows programs.
carries_both_stubs() {
    local list
    list=$(/usr/bin/python3 "$here/../interop/qvelres_reader.py" list "$root/usr/bin/quorvel") ||
        return 1
    grep -q '^10 VELSTUB 0 ' <<<"$list" && grep -q '^10 VELSTUB_WIN 0 ' <<<"$list"
}

check "named quorvel_${version}_${arch}.deb" test -f "$deb"
if [ ! -f "$deb" ]; then
    echo "check_deb: no package to check"
    exit 1
fi
check "Package, Version, Architecture, Section" control_fields
check "Depends worked out by dpkg-shlibdeps" depends_worked_out
check "a maintainer and a long description" described
check "holds exactly the installed files" holds_exactly_the_installed_files
check "files belong to root, only the program is executable" modes_are_plain
check "unpacks into a scratch root" dpkg-deb -x "$deb" "$root"
check "icons have the sizes their folders name" icons_have_their_sizes
check "ldd resolves every library of the program" libraries_resolve
check "the program carries its resources" carries_its_resources
check "the program carries the Linux and the Windows stub" carries_both_stubs
check "quorvel --version runs from the package" tells_its_version
check "the manual page is installed compressed" manual_page_installed
check "the program opens its window" "$here/../support/xvfb.sh" \
    "$here/../locker/quorvel_window.sh" "$root/usr/bin/quorvel"
check "desktop-file-validate passes" "$here/validate.sh" desktop \
    "$root/usr/share/applications/quorvel.desktop"
check "appstreamcli validate-tree passes" "$here/validate.sh" tree "$root"

[ "$failed" -eq 0 ]
