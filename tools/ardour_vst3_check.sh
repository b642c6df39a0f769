#!/usr/bin/env bash
# A real third-party host: Ardour's VST3 scanner loads the bundle, exits 0 and indexes the
# plug-in with its name, vendor, category and buses (mono in, stereo out, one MIDI in and out);
# then Ardour's headless Lua session tool (dummy audio backend, no display) inserts it on a
# track, runs audio through it, saves and reloads the session.
#   tools/ardour_vst3_check.sh <path/to/Tonvexa 3.vst3> <workdir>
# HOME, the XDG folders and TONVEXA_DATA_DIR point into <workdir>: the scanner writes its
# cache to $XDG_CACHE_HOME/ardour7/vst/<hash>.v3i, which the Lua session reads back.
set -euo pipefail
BUNDLE=$(realpath "$1"); WORK=$(realpath -m "$2"); HERE=$(dirname "$(realpath "$0")")
rm -rf "$WORK"; mkdir -p "$WORK/home/.vst3" "$WORK/data" "$WORK/xdg/cache" "$WORK/xdg/config" "$WORK/xdg/data"
export HOME="$WORK/home" TONVEXA_DATA_DIR="$WORK/data"
export XDG_CACHE_HOME="$WORK/xdg/cache" XDG_CONFIG_HOME="$WORK/xdg/config" XDG_DATA_HOME="$WORK/xdg/data"
cp -r "$BUNDLE" "$HOME/.vst3/"
# Ardour takes a cache entry as stale unless it is strictly newer than the plug-in.
find "$HOME/.vst3" -exec touch -d '1 minute ago' {} +

# What the scanner must report: the product name, and the vendor and categories the build
# declares (CMakeLists.txt, juce_add_plugin).
NAME="Tonvexa 3"
VENDOR=$(sed -n 's/^ *COMPANY_NAME "\(.*\)"$/\1/p' "$HERE/../CMakeLists.txt" | head -1)
CATEGORY=$(sed -n 's/^ *VST3_CATEGORIES \(.*\)$/\1/p' "$HERE/../CMakeLists.txt" | head -1 | tr ' ' '|')
[ -n "$VENDOR" ] && [ -n "$CATEGORY" ] || { echo "FAIL: no COMPANY_NAME or VST3_CATEGORIES in CMakeLists.txt"; exit 1; }

SCANNER=$(dpkg -L ardour | grep '/ardour-vst3-scanner$')
rc=0
LD_LIBRARY_PATH=$(dirname "$SCANNER") timeout 600 "$SCANNER" -v "$HOME/.vst3/$(basename "$BUNDLE")" >"$WORK/scan.log" 2>&1 || rc=$?
cat "$WORK/scan.log"
[ "$rc" -eq 0 ] || { echo "FAIL: the scanner exited with $rc"; exit 1; }
grep -q "Found Plugin: $NAME" "$WORK/scan.log" || { echo "FAIL: the scanner found no plug-in \"$NAME\""; exit 1; }

CACHE=$(find "$XDG_CACHE_HOME/ardour7/vst" -name '*.v3i' 2>/dev/null | head -1 || true)
[ -n "$CACHE" ] || { echo "FAIL: the scanner wrote no cache file under $XDG_CACHE_HOME/ardour7/vst"; exit 1; }
INFO=$(grep -o "<VST3Info [^>]*name=\"$NAME\"[^>]*>" "$CACHE" || true)
[ -n "$INFO" ] || { echo "FAIL: no entry named \"$NAME\" in $CACHE"; cat "$CACHE"; exit 1; }
fail=0
expect() # attribute value
{
  local got
  got=$(printf '%s\n' "$INFO" | sed -n "s/.* $1=\"\([^\"]*\)\".*/\1/p")
  if [ "$got" = "$2" ]; then echo "scanner reports $1=\"$got\""
  else echo "FAIL: scanner reports $1=\"$got\", expected \"$2\""; fail=1; fi
}
expect name "$NAME"
expect vendor "$VENDOR"
expect category "$CATEGORY"
expect n_inputs 1
expect n_outputs 2
expect n_midi_inputs 1
expect n_midi_outputs 1
[ "$fail" -eq 0 ] || exit 1

export SESSION_DIR="$WORK/sess"
timeout 600 ardour7-lua "$HERE/ardour/make_session.lua" >"$WORK/make.log" 2>&1 || { cat "$WORK/make.log"; exit 1; }
timeout 600 ardour7-lua "$HERE/ardour/measure.lua" >"$WORK/measure.log" 2>&1 || { cat "$WORK/measure.log"; exit 1; }
grep -E "loaded|peak|ran" "$WORK/measure.log"
grep -q "ran blocks: yes" "$WORK/measure.log"
echo "Ardour VST3 check passed"
