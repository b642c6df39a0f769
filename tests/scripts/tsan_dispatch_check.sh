#!/usr/bin/env bash
# The ThreadSanitizer build must start: no source may make the dynamic loader pick a function
# through a resolver (target_clones, ifunc), which runs before the sanitizer's runtime is ready
# and ends every instrumented program with SIGSEGV before main. Then the small instrumented
# program that links the vectorised kernels runs.
#   tsan_dispatch_check.sh <instrumented program> <source folder>
set -u
program=$1
source=$2
found=$(grep -rlE --include='*.cpp' --include='*.h' --include='*.c' --include='*.cc' \
        --exclude-dir='build*' --exclude-dir='.git' 'target_clones|ifunc *\(|gnu_indirect_function' "$source")
if [ -n "$found" ]; then
    echo "FAIL: a function resolved by the dynamic loader (target_clones or ifunc) in:"
    echo "$found"
    echo "choose the path at run time instead (framework/VectorKernels.h)"
    exit 1
fi
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$program"
