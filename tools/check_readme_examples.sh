#!/usr/bin/env bash
# Runs the harness commands that README.md shows, as written, on the example patches the tree
# ships (examples/), with a generated take: a plucked E3 (mono) for the guitar patch and the
# same pluck on the low E string's channel of an 8-channel file for the hexaphonic patch.
#
#   check_readme_examples.sh SOURCE_DIR HARNESS_BINARY
#
# Each command must exit 0, load its patch without a message, play a note on and write sound;
# no command may print a notice. Fails when README.md shows no harness command at all.
set -euo pipefail
source_dir=$1
harness=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TONVEXA_DATA_DIR="$work/data"
mkdir -p "$TONVEXA_DATA_DIR"

sox -n -r 44100 -b 16 -c 1 "$work/take.wav" synth 1.2 pluck E3 pad 0.2 0
sox "$work/take.wav" "$work/take-hex.wav" remix 0 0 0 0 0 0 0 1

# `build/tools/harness/tonvexa_harness <args>` in backticks; optional arguments in [brackets]
# are left out.
mapfile -t commands < <(grep -o '`build/tools/harness/tonvexa_harness [^`]*`' "$source_dir/README.md" | tr -d '`' \
                          | sed -e 's/ \[[^]]*\]//g')
if [ ${#commands[@]} -eq 0 ]; then
    echo "README.md shows no harness command"
    exit 1
fi

status=0
for command in "${commands[@]}"; do
    echo "README: $command"
    read -r -a words <<< "$command"
    args=()
    for word in "${words[@]:1}"; do
        case "$word" in
            *.wav) args+=("$work/$word") ;;
            examples/*) args+=("$source_dir/$word") ;;
            *) args+=("$word") ;;
        esac
    done
    output=$("$harness" "${args[@]}" 2>&1) || { echo "$output"; echo "FAILED: exit $?"; status=1; continue; }
    printed=$(grep -v '^ALSA lib' <<< "$output" || true)
    if ! grep -qE '^patch .*: loaded$' <<< "$printed"; then
        echo "$printed" | head -20; echo "FAILED: the patch did not load cleanly"; status=1
    fi
    if grep -q '^notice' <<< "$printed"; then
        grep '^notice' <<< "$printed"; echo "FAILED: a notice"; status=1
    fi
    if ! grep -q 'Note on' <<< "$printed"; then
        echo "FAILED: no note on"; status=1
    fi
    # The harness passes the dry input through: the patch's own sound is what its output holds
    # beyond a render of the same take through the tracker alone.
    take="" out="" patch=""
    for word in "${args[@]}"; do
        case "$word" in
            *.patch) patch=$word ;;
            *.wav) if [ -z "$take" ]; then take=$word; else out=$word; fi ;;
        esac
    done
    tracker=$(grep -m1 -E '^ *host 1 :' "$patch")
    printf '"Dry" : Patch\n{\n%s\n   {\n   }\n}\n' "$tracker" > "$work/dry.patch"
    "$harness" "$take" "$work/dry.wav" --patch "$work/dry.patch" > /dev/null 2>&1
    sox -m "$out" -v -1 "$work/dry.wav" "$work/own.wav"
    own=$(sox "$work/own.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
    if ! awk -v p="$own" 'BEGIN { exit !(p > 0.005) }'; then
        echo "FAILED: the patch adds no sound of its own (rms $own)"; status=1
    else
        echo "own sound: rms $own"
    fi
    grep -E '^(patch|input|processed)' <<< "$printed" || true
done
exit $status
