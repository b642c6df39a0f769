#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test through CTest (what CI runs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TONVEXA_BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
export JACK_NO_START_SERVER=1
# The live checks start private dummy JACK servers. A server that was killed leaves its
# entry in JACK's shared-memory registry, and after a few of those new servers refuse to
# start ("Too many servers already active"); with no JACK server running, the files are stale.
# A test server left running by an interrupted earlier run would hold its fixed name.
pkill -x -f "jackd --no-realtime -n tonvexa-(shell|live|screen-[0-9a-f]+) .*" 2> /dev/null && sleep 1
if ! pgrep -x jackd > /dev/null 2>&1 && ls /dev/shm/jack* > /dev/null 2>&1; then
    echo "removing stale JACK shared memory"
    rm -rf /dev/shm/jack*
fi
start=$(date +%s)
cd "$build"
status=0
ctest --output-on-failure -j"$(nproc)" || status=$?
echo "test time: $(( $(date +%s) - start )) s"
exit $status
