#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test through CTest (what CI runs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TONVEXA_BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
export JACK_NO_START_SERVER=1
start=$(date +%s)
cd "$build"
status=0
ctest --output-on-failure -j"$(nproc)" || status=$?
echo "test time: $(( $(date +%s) - start )) s"
exit $status
