#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them: offscreen, then on a
# virtual X server when xvfb-run is there (painting is part of the cost).
#   PEERLANE_BENCH_QUICK=1   64 MiB floods instead of 512 MiB
#   PEERLANE_BENCH_REPS=n    runs per figure (median), 5 by default
#   PEERLANE_BENCH_CAP_S=s   a scenario still running after s seconds reports what it did (60)
#   PEERLANE_BENCH_ONLY=a,b  only these groups of rows (core, standin, utf8, tls, udp, relay)
#   BENCH_BUILD=dir          build directory (build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPEERLANE_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target peerlane_bench

echo "== offscreen"
QT_QPA_PLATFORM=offscreen "$build/peerlane_bench"
if command -v xvfb-run >/dev/null 2>&1; then
    echo
    echo "== Xvfb"
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/peerlane_bench"
fi
