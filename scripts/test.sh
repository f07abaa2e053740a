#!/usr/bin/env bash
# Sets up, builds and runs every test: first the debug build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer. Both runs always
# happen; the exit status is non-zero when either fails.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh || exit 1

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

if [ ${#failed[@]} -ne 0 ]; then
    echo "test.sh: failed: ${failed[*]}"
    exit 1
fi
