#!/usr/bin/env bash
# Installs what is missing, builds ZelSample and starts it.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

# ZEL_PACKAGES holds libaravis-0.8-0, which brings the GStreamer element for
# GigE Vision and USB3 Vision cameras (aravissrc, libgstaravis.0.8.so).
zel_install "${ZEL_PACKAGES[@]}"
zel_build release -DCMAKE_BUILD_TYPE=Release -DZEL_BUILD_TESTS=OFF

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "ZelSample needs a graphical display: no DISPLAY or WAYLAND_DISPLAY is set." >&2
  echo "Run it from a desktop session (or under Xvfb)." >&2
  exit 1
fi
zel_log "Starting ZelSample"
exec "$ZEL_ROOT/build/release/app/ZelSample" "$@"
