#!/usr/bin/env bash
# Configures and builds everything into ./build (or $TONVEXA_BUILD_DIR; a ThreadSanitizer
# build into the same name with -tsan appended, an AddressSanitizer build with -asan).
# -O1 without debug info: the quickest build plus test time for CI. TONVEXA_JOBS caps the
# parallel jobs (all cores by default).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TONVEXA_BUILD_DIR:-$here/build}
# A ThreadSanitizer build (-DTONVEXA_TSAN=ON) never shares the plain build's folder: it goes
# to <build>-tsan (build-tsan/ by default), so neither overwrites the other's objects; an
# AddressSanitizer build (-DTONVEXA_ASAN=ON) goes to <build>-asan likewise.
for argument in "$@"; do
  case "$argument" in
    -DTONVEXA_TSAN=ON|-DTONVEXA_TSAN:BOOL=ON|-DTONVEXA_TSAN=on|-DTONVEXA_TSAN=1|-DTONVEXA_TSAN=TRUE|-DTONVEXA_TSAN=YES)
      build=$build-tsan ;;
    -DTONVEXA_ASAN=ON|-DTONVEXA_ASAN:BOOL=ON|-DTONVEXA_ASAN=on|-DTONVEXA_ASAN=1|-DTONVEXA_ASAN=TRUE|-DTONVEXA_ASAN=YES)
      build=$build-asan ;;
  esac
done
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$here" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}" CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
start=$(date +%s)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_UNITY_BUILD=ON "${launcher[@]}" "$@"
cmake --build "$build" -j"${TONVEXA_JOBS:-$(nproc)}"
echo "build time: $(( $(date +%s) - start )) s"
