#!/usr/bin/env bash
# Sets up, builds and runs every test: first the debug build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the checks
# of the release build, then the Windows build's tests under Wine. Every run
# always happens; the last line counts the tests of all of them ("N passed, N
# failed"), and the exit status is non-zero when any failed.
#
# The sanitizer run judges our code only: LeakSanitizer passes over what the
# system libraries allocate and keep, as tests/lsan.supp lists them by
# library (the asan preset hands it to every test, here and when run alone).
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh test || exit 1

jobs=$(nproc)
failed=()
passed_count=0
failed_count=0
skipped_count=0

# count_ctest LOG STATUS: adds the tests of one ctest run to the counts. A run
# that failed without saying which tests did counts as one failed test.
count_ctest() {
    local total bad skipped
    total=$(sed -n 's/^[0-9]*% tests passed, [0-9]* tests\{0,1\} failed out of \([0-9]*\)$/\1/p' "$1")
    bad=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of [0-9]*$/\1/p' "$1")
    skipped=$(grep -c ' (Skipped)$' "$1")
    total=${total:-0}
    bad=${bad:-0}
    passed_count=$((passed_count + total - bad - skipped))
    failed_count=$((failed_count + bad))
    skipped_count=$((skipped_count + skipped))
    if [ "$2" -ne 0 ] && [ "$bad" -eq 0 ]; then
        failed_count=$((failed_count + 1))
    fi
}

# run_preset NAME: configure, build and test one preset. A build that fails
# counts as one failed test.
run_preset() {
    local preset=$1 log status
    echo "== $preset: configure, build, test"
    if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; }; then
        failed_count=$((failed_count + 1))
        return 1
    fi
    log=$(mktemp)
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    count_ctest "$log" "$status"
    rm -f "$log"
    return "$status"
}

for preset in dev asan; do
    if ! run_preset "$preset"; then
        failed+=("$preset")
    fi
done

# release_check WHAT COMMAND...: one check of the release build, one test.
release_check() {
    local what=$1
    shift
    echo "-- release: $what"
    if "$@"; then
        passed_count=$((passed_count + 1))
    else
        echo "-- release: FAILED"
        failed_count=$((failed_count + 1))
        failed+=("release: $what")
    fi
}

# The stub users get is the release build's: it must link only what every
# current desktop Linux ships, need no newer symbol than the oldest of them
# defines, and stay small, also with a chosen icon. The debug build's checks
# run on that file, under a virtual X server of their own.
velstub_libraries() {
    local checks=Velstub.NeedsOnlyLibrariesEveryDesktopShips
    checks+=:Velstub.NeedsNoSymbolNewerThanTheOldestDesktopHas
    checks+=:Velstub.ChosenIconAddsLittleMoreThanItsOwnBytes
    QVEL_VELSTUB_UNDER_TEST=build/release/stub/velstub tests/support/xvfb.sh \
        build/dev/tests/stub/velstub_test --gtest_filter="$checks"
}

# Two clean builds of the commit carry the same stubs, byte for byte.
reproducible_stubs() {
    JOBS=$jobs tests/package/reproducible_stubs.sh
}

# The Debian package, made as a release is made.
debian_package() {
    cpack --preset release && tests/package/check_deb.sh build/release
}

echo "== release: build and check"
if cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs"; then
    release_check "the libraries and symbols velstub needs, and its size" velstub_libraries
    release_check "the Debian package" debian_package
    release_check "stubs built reproducibly" reproducible_stubs
else
    failed_count=$((failed_count + 1))
    failed+=("release build")
fi

# The same sources built for Windows, their tests run under Wine; then each
# system opens the payloads the other made.
if ! run_preset windows-test; then
    failed+=("windows-test")
fi
# The Windows programs users get are the release build's: only the DLLs a
# clean Windows has, and a stub below 1 MiB.
echo "-- windows: the release programs on a clean Windows"
if cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs" &&
    tests/stub/win32/clean_windows.sh x86_64-w64-mingw32-objdump build/windows/stub/velstub.exe \
        build/windows/locker/quorvel.exe build/windows-test/tests/stub/qvel_make_locked.exe \
        1048576 -- env WINEPREFIX="$PWD/build/windows-test/wine" WINEDEBUG=-all wine; then
    passed_count=$((passed_count + 1))
else
    failed_count=$((failed_count + 1))
    failed+=("windows release programs")
fi
echo "-- interop: payloads between the Linux and the Windows build"
if tests/interop/linux_windows.sh build/dev/tests/interop/payload_tool \
    build/windows-test/tests/interop/payload_tool.exe build/windows-test/wine; then
    passed_count=$((passed_count + 1))
else
    failed_count=$((failed_count + 1))
    failed+=("interop between Linux and Windows")
fi

echo "-- interop: locked programs between the Linux and the Windows locker"
if tests/interop/locked_programs_across.sh build/dev build/windows-test; then
    passed_count=$((passed_count + 1))
else
    failed_count=$((failed_count + 1))
    failed+=("locked programs between Linux and Windows")
fi

if [ ${#failed[@]} -ne 0 ]; then
    printf -v list '%s, ' "${failed[@]}"
    echo "test.sh: failed: ${list%, }"
fi
if [ "$skipped_count" -ne 0 ]; then
    echo "test.sh: $skipped_count skipped"
fi
echo "test.sh: $passed_count passed, $failed_count failed"
[ ${#failed[@]} -eq 0 ]
