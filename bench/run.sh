#!/usr/bin/env bash
# Builds the benchmarks in Release and prints one table: each figure beside its floor, measured
# in the same run, medians of several repetitions. Widgets draw on Qt's offscreen platform.
#   bench/run.sh            build into build-bench/ under the repository and run everything
#   PHONEMEDIA_BENCH_BUILD  another build folder
#   PHONEMEDIA_BENCH_REPS   repetitions per figure (defaults: 7, upload memory 3, upload time 5,
#                           start-up 21)
#   PHONEMEDIA_BENCH_VERBOSE=1  every repetition's figures in the log
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PHONEMEDIA_BENCH_BUILD:-$root/build-bench}
benches=(bench_read_phone bench_idle_poll bench_upload bench_upload_time bench_transfer bench_startup bench_mtp)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPHONEMEDIA_BENCH=ON \
    -DPHONEMEDIA_TESTS=OFF >/dev/null
cmake --build "$build" --target "${benches[@]}" -j"$(nproc)" >/dev/null

export QT_QPA_PLATFORM=offscreen
log="$build/bench.log"
: >"$log"
echo "| Figure | Ours | Floor | Ratio (median) | Goal | Verdict |"
echo "|---|---|---|---|---|---|"
status=0
for bench in "${benches[@]}"; do
    if ! "$build/bench/$bench" 2>>"$log"; then
        echo "| $bench failed, see $log | | | | | |"
        status=1
    fi
done
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
memory=$(awk '/^MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)
qt=$(pkg-config --modversion Qt6Core 2>/dev/null || true)
echo
echo "Machine: $cpu, $(nproc) cores, $memory; $(uname -sr); Qt ${qt:-6}, offscreen platform;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)."
exit $status
