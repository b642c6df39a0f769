#!/usr/bin/env bash
# Fails when git tracks a stray file: temporary files, editor backups and swap files, merge
# leftovers (.orig, .rej).
#
#   check_tree_clean.sh [ROOT]
#
# Prints each such file and exits 1; exits 0 when there is none, or when ROOT is not a git
# checkout (a source archive has nothing tracked to check).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
git rev-parse --is-inside-work-tree > /dev/null 2>&1 || { echo "not a git checkout: nothing to check"; exit 0; }
stray=$(git ls-files | grep -E '(\.tmp|~|\.orig|\.rej|\.bak|\.sw[a-p])$|(^|/)(\.#|#)[^/]*$' || true)
if [ -n "$stray" ]; then
    echo "stray files are tracked (remove them; .gitignore keeps them out):"
    echo "$stray"
    exit 1
fi
