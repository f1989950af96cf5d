#!/usr/bin/env bash
# Checks the Python package against the SDK as installed from a build folder:
#   scripts/check_python.sh BUILD_DIR
# installs the SDK into a temporary prefix, installs python/ with pip into a
# virtual environment (build/python-venv, with Debian's packages: offline, no
# build isolation), builds the C++ reference tool against the prefix and runs
# the pytest suite.
set -euo pipefail
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"

build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zel-python.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Readable by all: a test runs the installed package as another user.
chmod 755 "$work"
prefix=$work/prefix
venv=$ZEL_ROOT/build/python-venv
# Debian's Python, which python3-numpy, python3-pybind11 and friends belong to.
python=/usr/bin/python3

zel_log "Installing ${build#"$ZEL_ROOT"/} into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

zel_log "Installing the Python package with pip"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
# A copy of the sources, so that the build leaves nothing in the tree.
cp -r "$ZEL_ROOT/python" "$work/source"
ZEL_PREFIX=$prefix ZEL_JOBS=$ZEL_JOBS PIP_NO_INDEX=1 "$venv/bin/python" -m pip install \
  --no-build-isolation --quiet "$work/source"
"$venv/bin/python" -c 'import zel, sys; sys.exit(zel.__file__.startswith(sys.prefix) is False)'

zel_log "Building the C++ reference of the transforms"
cmake -S "$ZEL_ROOT/python/tests/reference" -B "$work/reference" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/reference.log"
cmake --build "$work/reference" >>"$work/reference.log"

zel_log "Running the Python tests"
# From outside the tree, so that the installed package is the one imported.
cd "$work"
ZEL_REFERENCE=$work/reference/zel-reference LD_LIBRARY_PATH='' \
  "$venv/bin/python" -m pytest -p no:cacheprovider -ra "$ZEL_ROOT/python/tests"
