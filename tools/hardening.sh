#!/usr/bin/env bash
# Hardening run for CI, after the normal tests: the whole test suite built with address and
# undefined-behaviour sanitizers, then every fuzz target for a bounded time. Fails on any
# finding. Installs nothing: needs clang and libclang-rt-14-dev besides the build packages.
#   PHONEMEDIA_ASAN_DIR, PHONEMEDIA_FUZZ_DIR  build folders (build-asan, build-fuzz)
#   PHONEMEDIA_FUZZ_SECONDS                   time per fuzz target (60)
#   PHONEMEDIA_HARDENING=asan|fuzz            run one half only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
asan_dir=${PHONEMEDIA_ASAN_DIR:-$root/build-asan}
fuzz_dir=${PHONEMEDIA_FUZZ_DIR:-$root/build-fuzz}
fuzz_seconds=${PHONEMEDIA_FUZZ_SECONDS:-60}
only=${PHONEMEDIA_HARDENING:-all}
jobs=$(nproc)

# Any report ends the process with a failure; leaks of system libraries are suppressed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/hardening/lsan.supp:print_suppressions=0}

if [ "$only" = all ] || [ "$only" = asan ]; then
    echo "== Test suite with address and undefined-behaviour sanitizers"
    cmake -S . -B "$asan_dir" -DCMAKE_BUILD_TYPE=Debug -DPHONEMEDIA_SANITIZE=ON \
        -DPHONEMEDIA_TESTS=ON -DPHONEMEDIA_WERROR=ON >/dev/null
    cmake --build "$asan_dir" -j"$jobs"
    ctest --test-dir "$asan_dir" --output-on-failure -j2 --timeout 900
fi

if [ "$only" = all ] || [ "$only" = fuzz ]; then
    echo "== Fuzz targets, ${fuzz_seconds}s each"
    cmake -S . -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
        -DPHONEMEDIA_FUZZ=ON -DPHONEMEDIA_TESTS=OFF >/dev/null
    targets=(listing summary walk)
    cmake --build "$fuzz_dir" -j"$jobs" --target "${targets[@]/#/fuzz_}"
    for target in "${targets[@]}"; do
        # New inputs go to a scratch corpus; the committed seeds stay as they are.
        work="$fuzz_dir/fuzz/run-$target"
        rm -rf "$work"
        mkdir -p "$work/corpus" "$work/findings"
        dict=()
        [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
        echo "-- fuzz_$target"
        if ! "$fuzz_dir/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=30 \
            -rss_limit_mb=4096 -print_final_stats=1 "${dict[@]}" \
            -artifact_prefix="$work/findings/" "$work/corpus" "fuzz/corpus/$target"; then
            echo "fuzz_$target found a problem; the input is in $work/findings/" >&2
            exit 1
        fi
    done
fi
echo "== Hardening passed"
