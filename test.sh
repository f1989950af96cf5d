#!/usr/bin/env bash
# Installs what is missing, builds ZelSample and runs every test: the suite;
# the Qt-free part built for Windows and 64-bit ARM and tested under Wine and
# qemu (scripts/cross.sh); the SDK as installed (static and shared), its
# examples, the Python package, the API reference and the Debian packages; the
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer; and each
# fuzz target for a while on every processor (scripts/fuzz.sh:
# ZEL_FUZZ_SECONDS, 60 by default).
#   ./test.sh           everything
#   ./test.sh --quick   the plain suite only
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

quick=0
[ "${1:-}" = "--quick" ] && quick=1

# libpng reads the BMP suite's reference pictures; llvm brings llvm-symbolizer,
# so sanitizer reports name source lines.
zel_install "${ZEL_PACKAGES[@]}" "${ZEL_SDK_PACKAGES[@]}" "${ZEL_CAMERA_TEST_PACKAGES[@]}" \
  "${ZEL_CORE_TEST_PACKAGES[@]}" "${ZEL_PYTHON_PACKAGES[@]}" \
  libpng-dev clang libclang-rt-14-dev llvm

export QT_QPA_PLATFORM=offscreen
ctest_run() { ctest --test-dir "$1" --output-on-failure --parallel "$ZEL_JOBS" --timeout 900; }

zel_build test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_WERROR=ON
zel_log "Running the tests"
ctest_run "$ZEL_ROOT/build/test"
[ "$quick" -eq 1 ] && exit 0

"$ZEL_ROOT/scripts/cross.sh" "$ZEL_ROOT/build/test"

# The SDK: installed from the tested (static) build and from a shared build,
# each used by programs outside the tree; the shared build makes the API
# reference (an undocumented public member fails it) and the Debian packages,
# which are installed, used and removed.
"$ZEL_ROOT/scripts/check_install.sh" "$ZEL_ROOT/build/test"
zel_build shared -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_WERROR=ON -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DZEL_BUILD_DOCS=ON -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF
"$ZEL_ROOT/scripts/check_install.sh" "$ZEL_ROOT/build/shared"
"$ZEL_ROOT/scripts/check_packages.sh" "$ZEL_ROOT/build/shared"
# The Python package, installed with pip against the shared SDK, and its tests.
"$ZEL_ROOT/scripts/check_python.sh" "$ZEL_ROOT/build/shared"

zel_build sanitize -DCMAKE_BUILD_TYPE=Debug -DZEL_SANITIZE=ON -DZEL_BUILD_BENCH=OFF
zel_log "Running the tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
LSAN_OPTIONS="suppressions=$ZEL_ROOT/tests/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest_run "$ZEL_ROOT/build/sanitize"

# The core-only build: clang, the Qt-free libraries with their tests, and the fuzz targets.
zel_build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DZEL_CORE_ONLY=ON -DZEL_FUZZ=ON -DZEL_BUILD_BENCH=OFF
zel_log "Running the core tests of the core-only build"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  ctest_run "$ZEL_ROOT/build/fuzz"
"$ZEL_ROOT/scripts/fuzz.sh"
zel_log "All tests passed"
