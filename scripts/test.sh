#!/usr/bin/env bash
# Sets up, builds and runs every test: first the debug build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer. Both runs always
# happen; the exit status is non-zero when either fails.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh test || exit 1

jobs=$(nproc)
failed=()

# run_preset NAME: configure, build and test one preset.
run_preset() {
    local preset=$1
    echo "== $preset: configure, build, test"
    cmake --preset "$preset" >/dev/null &&
        cmake --build --preset "$preset" -j "$jobs" &&
        ctest --preset "$preset" -j "$jobs"
}

for preset in dev asan; do
    if ! run_preset "$preset"; then
        failed+=("$preset")
    fi
done

# The stub users get is the release build's: it must link only what every
# desktop Linux ships. The debug build's check runs on that file.
echo "== release: the libraries velstub needs"
if ! { cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$jobs" --target velstub &&
    QVEL_VELSTUB_UNDER_TEST=build/release/stub/velstub \
        build/dev/tests/stub/qvel_velstub_test \
        --gtest_filter=Velstub.NeedsOnlyLibrariesEveryDesktopShips; }; then
    failed+=("release")
fi

if [ ${#failed[@]} -ne 0 ]; then
    echo "test.sh: failed: ${failed[*]}"
    exit 1
fi
