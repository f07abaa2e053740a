#!/usr/bin/env bash
# Installs what Quorvel needs from Debian's packages, for one purpose:
#
#   scripts/bootstrap.sh run     building and running the locker (scripts/run.sh)
#   scripts/bootstrap.sh test    everything: also the tests, fuzzing, packaging
#                                and its checks (the default)
#   scripts/bootstrap.sh bench   the tests' packages and the tools that
#                                scripts/bench.sh measures against
#
# Idempotent: packages already present are left alone, and the package lists
# are refreshed only when something is missing.
set -euo pipefail

purpose=${1:-test}

# Building the two programs and running the locker; the Windows cross
# compiler and its zlib build the Windows stub the locker carries, so that it
# makes Windows programs too.
run_packages=(
    cmake ninja-build g++ pkg-config binutils
    libssl-dev zlib1g-dev libgtk-3-dev
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
)
# The tests (setpriv, from util-linux, runs some as an unprivileged user and
# setsid without a terminal; Python's pty module types into the terminal
# sessions; gio types a locked program as a file manager does; groff renders
# the manual page; the window tests type real keys through XTest), the
# benchmarks' libraries,
# the fuzz targets, the package checks, icoutils (wrestool reads the icon of a
# Windows locked program) and Python's pefile (its headers), and the Windows
# suite built with the cross compiler and run under Wine (GoogleTest from its
# sources, built with the cross compiler; Wine's CNG runs on GnuTLS).
test_packages=(
    util-linux
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    python3 python3-cryptography python3-cryptography-vectors
    xvfb xauth xdotool x11-utils imagemagick xdg-utils fonts-dejavu-core
    dpkg-dev file desktop-file-utils appstream groff-base
    libglib2.0-bin shared-mime-info
    python3-gi gir1.2-atspi-2.0 at-spi2-core dbus-daemon adwaita-icon-theme libx11-dev libxtst-dev
    icoutils python3-pefile googletest wine64 wine libgnutls30
)

# The peers and helpers of the benchmarks; no build or test needs them.
bench_packages=(
    p7zip-full gnupg time openssl tar gzip pigz age strace util-linux
)

case $purpose in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
bench) packages=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
*)
    echo "usage: scripts/bootstrap.sh [run|test|bench]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

echo "bootstrap: installing for $purpose: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
