#!/usr/bin/env bash
# Times PNG, TIFF and JPEG read and write of 8-bit gray pictures for zel,
# OpenCV and Pillow in one run, pinned to one processor, on the same files:
#   scripts/bench_formats.sh [BENCH_PROGRAM [CPU]]
# BENCH_PROGRAM defaults to build/bench/bench/bench_formats (a Release build:
# cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZEL_CORE_ONLY=ON
# -DZEL_BUILD_TESTS=OFF, then cmake --build build/bench --target bench_formats).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/bench/bench/bench_formats}
cpu=${2:-0}
# The benchmark leaves its pictures and input files for Pillow's timings.
taskset -c "$cpu" "$program" --benchmark_filter='Read|Write|Decode|Encode' \
  --benchmark_repetitions="${ZEL_BENCH_REPETITIONS:-3}" --benchmark_report_aggregates_only=true
taskset -c "$cpu" /usr/bin/python3 "$root/bench/bench_formats_pillow.py"
