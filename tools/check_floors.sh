#!/usr/bin/env bash
# Checks that every project #include points to its own floor or a lower one.
#
#   check_floors.sh [ROOT] [README]
#
# The floors are the table in README's "## Layout" section: rows "| <floor> | `folder/` ... |".
# A file belongs to the floor of the longest table folder that holds it; an include
# "a/b/c.h" belongs to the floor of the longest table folder it starts with (other includes,
# such as <juce_core/...> or "tests/...", are not checked). Prints one line per upward
# include and exits 1 when there is any; exits 2 when the table cannot be read.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
readme=${2:-$root/README.md}

table=$(awk '
    /^## Layout/ { inside = 1; next }
    /^## / { inside = 0 }
    inside && /^\| *[0-9]+ *\|/ {
        split ($0, cell, "|")
        floor = cell[2]; gsub (/ /, "", floor)
        folders = cell[3]
        while (match (folders, /`[^`]+`/)) {
            folder = substr (folders, RSTART + 1, RLENGTH - 2)
            sub (/\/$/, "", folder)
            print floor, folder
            folders = substr (folders, RSTART + RLENGTH)
        }
    }' "$readme")
if [ -z "$table" ]; then
    echo "check_floors: no floor table in the Layout section of $readme" >&2
    exit 2
fi

cd "$root"
folders=$(echo "$table" | awk '{ print $2 }')
# shellcheck disable=SC2086
files=$(find $folders -type f \( -name '*.h' -o -name '*.cpp' \) 2> /dev/null | sort || true)

# One awk pass over every include line: "file:line:path".
if [ -z "$files" ]; then
    exit 0
fi
# shellcheck disable=SC2086
{ grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $files || true; } | awk -v table="$table" '
    BEGIN {
        n = split (table, rows, "\n")
        for (i = 1; i <= n; ++i) {
            split (rows[i], f, " ")
            floorOf[f[2]] = f[1]
            folderList[i] = f[2]
        }
        count = n
        bad = 0
    }
    # The table folder that holds a path: the longest folder that is a prefix of it.
    function folderOf (path,    i, best) {
        best = ""
        for (i = 1; i <= count; ++i)
            if (index (path, folderList[i] "/") == 1 && length (folderList[i]) > length (best))
                best = folderList[i]
        return best
    }
    {
        file = $0; sub (/:.*/, "", file)
        rest = substr ($0, length (file) + 2)
        line = rest; sub (/:.*/, "", line)
        included = rest; sub (/^[^"]*"/, "", included); sub (/".*/, "", included)
        from = folderOf (file)
        to = folderOf (included)
        if (from == "" || to == "")
            next
        if (floorOf[to] + 0 > floorOf[from] + 0) {
            printf "%s:%s: includes \"%s\": floor %d (%s/) may not include floor %d (%s/)\n",
                   file, line, included, floorOf[from], from, floorOf[to], to
            ++bad
        }
    }
    END {
        if (bad > 0) {
            printf "%d include(s) point up a floor; see the floor table in README.md (Layout)\n", bad
            exit 1
        }
    }'
