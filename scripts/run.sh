#!/usr/bin/env bash
# Sets up the machine, builds, and starts the standalone program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TONVEXA_BUILD_DIR:-$here/build}
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
exec "$build/Tonvexa_artefacts/Release/Standalone/Tonvexa 3" "$@"
