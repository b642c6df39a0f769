#!/bin/bash
# Live check of the standalone on JACK: a private dummy JACK server (44100 Hz, period 128),
# the standalone (windowless) on it with a settings file the harness prepares (JACK in and out,
# input unmuted, a saved state naming a patch "Tonvexa 3" -> "Chain" -> "MIDI Output" on
# "Tonvexa Virtual"), and the probe, which plays the rendered open-string singles into the
# standalone's input, records its JACK MIDI port "Tonvexa 3 MIDI:Tonvexa Virtual" and checks
# that the expected notes come back in order (times aligned on the first note).
# Usage: jack_midi_live.sh <standalone executable> <tonvexa_harness> <tonvexa_jack_probe> <scratch folder>
# Exit 77 when JACK or its tools are missing.
set -u
app="$1"
harness="$2"
probe="$3"
work="$4"

for tool in jackd jack_wait jack_lsp jack_disconnect; do
    command -v "$tool" > /dev/null 2>&1 || { echo "SKIP: $tool not found"; exit 77; }
done

rm -rf "$work"
mkdir -p "$work/home" "$work/data"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/home" TONVEXA_DATA_DIR="$work/data" JACK_NO_START_SERVER=1
# One server name per scratch folder: stable across runs, so JACK reclaims the registry entry a
# killed server of this checkout may have left, and apart from the servers of other checkouts
# that run this check at the same time.
export JACK_DEFAULT_SERVER="tonvexa-live-$(printf '%s' "$work" | cksum | cut -d ' ' -f 1)"
unset DISPLAY

pids=()
cleanup()
{
    # Stop what this script started, newest first, each by its PID.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[$i]}" 2> /dev/null
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        for _ in $(seq 1 50); do kill -0 "${pids[$i]}" 2> /dev/null || break; sleep 0.1; done
        kill -9 "${pids[$i]}" 2> /dev/null
        wait "${pids[$i]}" 2> /dev/null
    done
}
trap cleanup EXIT

fail()
{
    echo "FAIL: $1"
    for log in app jackd; do
        [ -s "$work/$log.log" ] && { echo "--- $log.log"; tail -n 40 "$work/$log.log"; }
    done
    exit 1
}

# Waits until `jack_lsp` lists the port; gives up after three minutes, which only a hang
# reaches however busy the machine.
wait_for_port()
{
    local end=$((SECONDS + 180))
    until jack_lsp 2> /dev/null | grep -qxF "$1"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.1
    done
}

# 1. The server.
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 128 -C 2 -P 2 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 180 > /dev/null 2>&1 || fail "the JACK server did not start"

# 2. The patch, the test signal with its truth list, and the settings file with the saved state.
patch="$work/Live.patch"
cat > "$patch" <<'PATCH'
"Live" : Patch
{
   host 34 : Patch Settings
   {
   }
   tracker : Tonvexa 3
   {
   }
   host 5 : Chain
   {
   }
   host 11 : MIDI Output
   {
      device : "Tonvexa Virtual"
   }
}
PATCH
"$probe" render "$work/singles.wav" "$work/singles.txt" --rate 44100 || fail "the probe could not render the test signal"
"$harness" --write-settings "$TONVEXA_DATA_DIR/Tonvexa 3.settings" --patch "$patch" --rate 44100 --block 128 \
    || fail "the harness could not write the settings file"

# 3. The standalone; its own MIDI port appears once the patch has opened "Tonvexa Virtual".
"$app" > "$work/app.log" 2>&1 &
pids+=($!)
midi_port="Tonvexa 3 MIDI:Tonvexa Virtual"
wait_for_port "Tonvexa 3:in_1" || fail "the standalone registered no JACK input"
wait_for_port "$midi_port" || fail "no JACK MIDI port \"$midi_port\""

# 4. Only the probe feeds the input (the real capture unplugged). The tracker starts on its
# worker after the patch loaded: give it a moment.
for capture in $(jack_lsp 2> /dev/null | grep '^system:capture_'); do
    jack_disconnect "$capture" "Tonvexa 3:in_1" 2> /dev/null
done
sleep 1

# 5. Play, record and score.
"$probe" play "$work/singles.wav" "$work/singles.txt" --to "Tonvexa 3:in_1" --from "$midi_port" > "$work/probe.log" 2>&1
result=$?
grep -v '^midi ' "$work/probe.log"
if [ $result -ne 0 ]; then
    # When even the probe, which only copies samples, missed JACK cycles, the machine could not
    # keep the dummy server's pace: the input reached the program late or broken, and the timing
    # of what came back says nothing about the program. A program that alone misses its cycles
    # still fails.
    xruns=$(grep -c 'client = tonvexa-probe was not finished' "$work/jackd.log" 2> /dev/null)
    if [ "${xruns:-0}" -gt 0 ]; then
        echo "SKIP: the probe missed $xruns JACK cycles: the machine could not keep the server's pace"
        exit 77
    fi
    fail "the expected notes did not come back in order (all MIDI in $work/probe.log)"
fi
echo "live MIDI on JACK: ok"
exit 0
