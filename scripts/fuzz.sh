#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer and UBSan) and runs each in
# turn on every processor, for ZEL_FUZZ_SECONDS (60 by default) a target, or
# for three hours a target with --nightly. Stops with an error at the first
# crash, sanitizer report, leak, time-out or memory blow-up; the input that
# causes it is kept in build/fuzz/artifacts/<target>/. The corpus each run
# grows is kept in build/fuzz/corpus-<target>/ for the next run.
#   scripts/fuzz.sh                  every target, ZEL_FUZZ_SECONDS each
#   scripts/fuzz.sh --nightly        every target, three hours each
#   scripts/fuzz.sh PROGRAM...       only these fuzz programs, already built
# ZEL_FUZZ_JOBS sets how many processes fuzz at once (all processors by default).
set -euo pipefail
source "$(dirname "$0")/common.sh"

seconds=${ZEL_FUZZ_SECONDS:-60}
if [ "${1:-}" = "--nightly" ]; then
  seconds=10800
  shift
fi
jobs=${ZEL_FUZZ_JOBS:-$ZEL_JOBS}
fuzz_dir="$ZEL_ROOT/build/fuzz"

fuzzers=("$@")
if [ ${#fuzzers[@]} -eq 0 ]; then
  zel_install clang libclang-rt-14-dev llvm
  zel_build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DZEL_CORE_ONLY=ON -DZEL_FUZZ=ON -DZEL_BUILD_BENCH=OFF
  for fuzzer in "$fuzz_dir"/fuzz/fuzz_*; do
    [ -f "$fuzzer" ] && [ -x "$fuzzer" ] && fuzzers+=("$fuzzer")
  done
fi

# The PNG, TIFF and JPEG fuzzers' seeds, made afresh: our encoder's files in
# each setting and, where Pillow is installed, Pillow's files of every colour
# type (palettes, 16-bit gray, alpha, CMYK JPEG, LZW and PackBits TIFF).
if [ -x "$fuzz_dir/fuzz/make_format_seeds" ]; then
  rm -rf "$fuzz_dir"/seeds-fuzz_png "$fuzz_dir"/seeds-fuzz_tiff "$fuzz_dir"/seeds-fuzz_jpeg
  ASAN_OPTIONS=detect_leaks=0 "$fuzz_dir/fuzz/make_format_seeds" "$fuzz_dir"
  if /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
    pillow=$(mktemp -d)
    /usr/bin/python3 "$ZEL_ROOT/tests/formats/make_pillow_files.py" "$pillow"
    cp "$pillow"/*.png "$fuzz_dir/seeds-fuzz_png/"
    cp "$pillow"/*.tif "$fuzz_dir/seeds-fuzz_tiff/"
    cp "$pillow"/*.jpg "$fuzz_dir/seeds-fuzz_jpeg/"
    rm -rf "$pillow"
  fi
fi

for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="$fuzz_dir/corpus-$name"
  artifacts="$fuzz_dir/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "$fuzz_dir/seeds-$name" ] && seeds=("$fuzz_dir/seeds-$name")
  options=()
  case "$name" in
    # Inputs of at most 512 bytes: a header, a small palette and a few rows or
    # RLE codes reach every check of the reader, and a longer RLE input may
    # decode to a million pixels. With it the reader runs some 40,000 inputs a
    # second a process under the sanitizers, against 2,000 with inputs as long
    # as the largest seed (32 KB); the seeds are cut to that length.
    fuzz_bmp) options+=(-max_len=512) ;;
  esac
  zel_log "Fuzzing $name for $seconds s in $jobs processes"
  # Fork mode would pass over time-outs and memory blow-ups; they fail here too.
  # The workers' logs and temporary files stay in the system's temporary folder.
  (cd "$fuzz_dir" &&
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$fuzzer" -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" "${options[@]}" "$corpus" "${seeds[@]}")
done
