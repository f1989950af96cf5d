#!/usr/bin/env bash
# Runs the examples of the API reference's front page, built against an
# installed SDK (examples/CMakeLists.txt), and checks what they make:
#   scripts/run_examples.sh EXAMPLES_BUILD_DIR WORK_DIR
# zel-rotate-zoom turns and enlarges the BMP suite's pal8.bmp into a PNG,
# zel-grab-frames writes ten frames of GStreamer's test pattern, and
# zel-region-window comes up offscreen and quits by itself.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"

examples=$1
work=$2
mkdir -p "$work"
fail() { echo "run_examples: $*" >&2; exit 1; }
for tool in zel-rotate-zoom zel-grab-frames zel-region-window; do
  [ -x "$examples/$tool" ] || fail "$tool was not built (are Formats, Capture and Widgets installed?)"
done

# png_size FILE: "WIDTH x HEIGHT" of a PNG file, or nothing.
png_size() { file "$1" | sed -n 's/.*PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1 x \2/p'; }

zel_log "zel-rotate-zoom"
picture=${ZEL_BMPSUITE_DIR:-$ZEL_ROOT/../shared/bmpsuite}/g/pal8.bmp
[ -f "$picture" ] || fail "$picture is missing (ZEL_BMPSUITE_DIR names the BMP suite's folder)"
"$examples/zel-rotate-zoom" "$picture" "$work/turned.png" 30 2
# pal8.bmp is 127 x 64; turned in its own frame and enlarged twice.
[ "$(png_size "$work/turned.png")" = "254 x 128" ] ||
  fail "zel-rotate-zoom wrote $(file "$work/turned.png")"
for bad in "$work/missing.bmp $work/out.png" "$picture $work/out.unknown" \
  "$picture $work/no/such/folder/out.png"; do
  # shellcheck disable=SC2086 # the cases are word lists
  if "$examples/zel-rotate-zoom" $bad 2>"$work/error.txt"; then fail "zel-rotate-zoom accepted: $bad"; fi
  grep -q '^zel-rotate-zoom: .' "$work/error.txt" || fail "zel-rotate-zoom gave no reason for: $bad"
done
[ ! -e "$work/out.unknown" ] || fail "zel-rotate-zoom wrote a file of an unknown format"

zel_log "zel-grab-frames"
printf '[Video]\nSource=test\nWidth=320\nHeight=240\nFrameRate=30\nTimeoutMs=5000\n' \
  >"$work/test_pattern.ini"
mkdir -p "$work/frames"
"$examples/zel-grab-frames" "$work/test_pattern.ini" "$work/frames"
for i in $(seq 0 9); do
  [ "$(png_size "$work/frames/frame$i.png")" = "320 x 240" ] ||
    fail "frame $i: $(file "$work/frames/frame$i.png")"
done
[ ! -e "$work/frames/frame10.png" ] || fail "zel-grab-frames wrote more than ten frames"
printf '[Video]\nSource=nothing\n' >"$work/bad.ini"
if "$examples/zel-grab-frames" "$work/bad.ini" "$work/frames" 2>"$work/error.txt"; then
  fail "zel-grab-frames accepted an unknown source"
fi
grep -q 'bad.ini' "$work/error.txt" || fail "zel-grab-frames did not name the file: $(cat "$work/error.txt")"

zel_log "zel-region-window"
QT_QPA_PLATFORM=offscreen timeout 30 "$examples/zel-region-window" --quit-after 500 ||
  fail "zel-region-window did not quit by itself"
QT_QPA_PLATFORM=offscreen timeout 30 "$examples/zel-region-window" "$work/turned.png" \
  --quit-after 500 || fail "zel-region-window did not show $work/turned.png"
echo "run_examples: the three examples work"
