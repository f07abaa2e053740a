#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs every target for
# the given number of seconds (default 60), all at once, each from a fresh
# seed corpus plus what earlier runs kept in fuzz/corpus/. Saved reproducers
# in fuzz/regressions/<target>/ are replayed first. Exits non-zero when a
# target finds anything.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(header seal_reader unlock_entries payload icon res_decode res_elf)

scripts/bootstrap.sh test || exit 1
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "$(nproc)" --target qvel_fuzz || exit 1

bin=build/fuzz/fuzz
seeds=build/fuzz/seeds
logs=build/fuzz/logs
rm -rf "$seeds" "$logs"
mkdir -p "$logs"
"$bin/make_seeds" "$seeds" || exit 1

# The file-reading targets write every input to a file: a memory-backed
# temporary folder makes them many times faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
for t in "${targets[@]}"; do
    mkdir -p "fuzz/corpus/$t" "fuzz/artifacts/$t"
    (
        if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
            "$bin/fuzz_$t" fuzz/regressions/"$t"/* || exit 1
        fi
        exec "$bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="fuzz/artifacts/$t/" \
            "fuzz/corpus/$t" "$seeds/$t"
    ) >"$logs/$t.log" 2>&1 &
    pids+=($!)
done

passed=0
failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$t.log")
        printf 'fuzz_%-16s ok      %12s execs in %ss\n' "$t" "${execs:-?}" "$seconds"
        passed=$((passed + 1))
    else
        printf 'fuzz_%-16s FAILED  (log: %s, reproducer in fuzz/artifacts/%s/)\n' "$t" "$logs/$t.log" "$t"
        tail -n 40 "$logs/$t.log"
        failed=$((failed + 1))
    fi
done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
