#!/usr/bin/env bash
# A real third-party host: Ardour's VST3 scanner finds the bundle, and Ardour's headless
# Lua session tool (dummy audio backend, no display) inserts it on a track, runs audio
# through it, saves and reloads the session.
#   tools/ardour_vst3_check.sh <path/to/Tonvexa 3.vst3> <workdir>
set -euo pipefail
BUNDLE=$(realpath "$1"); WORK=$(realpath -m "$2"); HERE=$(dirname "$(realpath "$0")")
rm -rf "$WORK"; mkdir -p "$WORK/home/.vst3" "$WORK/data"
export HOME="$WORK/home" TONVEXA_DATA_DIR="$WORK/data"
cp -r "$BUNDLE" "$HOME/.vst3/"
# Ardour takes a cache entry as stale unless it is strictly newer than the plug-in.
find "$HOME/.vst3" -exec touch -d '1 minute ago' {} +
SCANNER=$(dpkg -L ardour | grep '/ardour-vst3-scanner$')
LD_LIBRARY_PATH=$(dirname "$SCANNER") "$SCANNER" "$HOME/.vst3/$(basename "$BUNDLE")" >"$WORK/scan.log" 2>&1 || true
cat "$WORK/scan.log"
grep -q "Found Plugin: Tonvexa 3" "$WORK/scan.log"
export SESSION_DIR="$WORK/sess"
timeout 120 ardour7-lua "$HERE/ardour/make_session.lua" >"$WORK/make.log" 2>&1 || { cat "$WORK/make.log"; exit 1; }
timeout 120 ardour7-lua "$HERE/ardour/measure.lua" >"$WORK/measure.log" 2>&1 || { cat "$WORK/measure.log"; exit 1; }
grep -E "loaded|peak|ran" "$WORK/measure.log"
grep -q "ran blocks: yes" "$WORK/measure.log"
echo "Ardour VST3 check passed"
