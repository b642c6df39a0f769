#!/usr/bin/env bash
# The floor check catches what it is for: a made-up tree with the real floor table, one file
# per case, the check's verdict and text compared with what it must print.
set -uo pipefail
check=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

expect() { # name, expected exit code, expected output (exact)
    local name=$1 code=$2 text=$3 out status
    out=$(bash "$check" "$work" "$readme" 2>&1)
    status=$?
    if [ "$status" != "$code" ] || [ "$out" != "$text" ]; then
        echo "FAIL $name: exit $status, output:"; echo "$out"
        echo "expected exit $code, output:"; echo "$text"
        fail=1
    else
        echo "ok   $name"
    fi
}

mkdir -p "$work/framework" "$work/engine" "$work/modules/midi" "$work/app"
printf '#include "patch/ByteBuffer.h"\n#include <juce_core/juce_core.h>\n#include "framework/ModuleAPI.h"\n' > "$work/framework/Down.h"
printf '#include "engine/DedoridEngine.h"\n' > "$work/app/Up.cpp"
expect "downward and same-floor includes pass" 0 ""

printf '// A module kind reaching for the engine.\n#include "framework/ModuleAPI.h"\n  #  include "engine/DedoridEngine.h"\n' > "$work/modules/midi/Bad.cpp"
expect "an upward include fails with file, line and both floors" 1 \
'modules/midi/Bad.cpp:3: includes "engine/DedoridEngine.h": floor 3 (modules/midi/) may not include floor 4 (engine/)
1 include(s) point up a floor; see the floor table in README.md (Layout)'

rm "$work/modules/midi/Bad.cpp"
printf '#include "modules/midi/Kind.h"\n' > "$work/framework/Bad.h"
expect "a lower floor naming a module kind fails" 1 \
'framework/Bad.h:1: includes "modules/midi/Kind.h": floor 2 (framework/) may not include floor 3 (modules/midi/)
1 include(s) point up a floor; see the floor table in README.md (Layout)'

printf '# Nothing here\n' > "$work/EMPTY.md"
out=$(bash "$check" "$work" "$work/EMPTY.md" 2>&1); status=$?
if [ "$status" != 2 ]; then echo "FAIL a README without the table must be an error (exit $status: $out)"; fail=1; else echo "ok   missing table is an error"; fi
exit $fail
