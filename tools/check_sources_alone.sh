#!/usr/bin/env bash
# Compiles source files one by one, outside their unity batches, with the flags the build gives
# their target (syntax only): a missing include that a batch hides fails here.
#
#   check_sources_alone.sh BUILD_DIR FILE.cpp...       the named files
#   check_sources_alone.sh BUILD_DIR --since REV       the .cpp files changed since REV
#
# Files under tests/ take the flags of the test executables, the rest those of the system's
# library. Prints each failing file with its first errors and exits 1 if any failed.
set -euo pipefail
build=$(cd "$1" && pwd); shift
# The checkout the command runs in (a worktree may run another checkout's copy of this script).
root=$(git rev-parse --show-toplevel 2>/dev/null || (cd "$(dirname "$0")/.." && pwd))
if [ "${1:-}" = "--since" ]; then
    mapfile -t files < <(cd "$root" && git diff --name-only --diff-filter=AM "$2" -- '*.cpp' | grep -v '^fuzz/\|^bench/\|^tools/' || true)
else
    files=("$@")
fi
[ ${#files[@]} -gt 0 ] || { echo "no source files to check"; exit 0; }
flags_of() {  # the compile command of the first unity object of a target, less its input and output
    local object
    object=$(cd "$build" && ninja -t targets all | grep -o "^$1/Unity/unity_[0-9]*_cxx.cxx.o" | head -1)
    (cd "$build" && ninja -t commands "$object" | tail -1) |
        sed 's/^ccache //; s/ -o [^ ]*//; s/ -c [^ ]*//; s/-MD -MT [^ ]* -MF [^ ]*//'
}
core=$(flags_of CMakeFiles/tonvexa_core.dir)
tests=$(flags_of tests/CMakeFiles/tonvexa_tests_modules.dir)
failed=0
for f in "${files[@]}"; do
    case "$f" in tests/*) flags=$tests ;; *) flags=$core ;; esac
    if ! out=$(cd "$build" && eval "$flags -fsyntax-only -O0 \"$root/$f\"" 2>&1); then
        echo "== $f does not compile on its own:"
        echo "$out" | grep -m 5 'error' || echo "$out" | head -5
        failed=1
    fi
done
exit $failed
