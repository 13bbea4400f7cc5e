#!/usr/bin/env bash
# Benchmarks kby_nuvix against the ffmpeg command-line tool on the same relay job and
# prints a comparison table (see bench/bench.py for what is measured and how).
#
#   scripts/bench.sh [BUILD_DIR]      (make bench)
#   BENCH_RUNS=3 BENCH_SECONDS=60 BENCH_SOURCES=mp4,hls scripts/bench.sh build
#   BENCH_HOLD_SECONDS=600 scripts/bench.sh build   (the held output's source away 10 min)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
status=0
python3 "$ROOT/bench/bench.py" --build "$BUILD" || status=1
# The held output next to a plain relay: slate on air, source back, slate CPU, memory on
# the slate (BENCH_HOLD_SECONDS, 20 by default; make bench-held-soak holds 10 minutes).
python3 "$ROOT/bench/held_bench.py" --build "$BUILD" || status=1
# One relay to three receivers against three relays and ffmpeg's tee: CPU and memory.
python3 "$ROOT/bench/multi_output_bench.py" --build "$BUILD" || status=1
exit $status
