#!/bin/bash
# Live check of the standalone on JACK: a private dummy JACK server (44100 Hz, period 128),
# the standalone (windowless) on it with a prepared settings file (JACK in and out, input
# unmuted, a saved state naming a patch "Tonvexa 3" -> "Chain" -> "MIDI Output" on
# "Tonvexa Virtual"), a plucked E4 played into its input, and the notes read back from the
# JACK MIDI port "Tonvexa 3 MIDI:Tonvexa Virtual".
# Usage: jack_midi_live.sh <standalone executable> <scratch folder>
# Exit 77 when JACK or its tools are missing.
set -u
app="$1"
work="$2"

for tool in jackd jack_wait jack_lsp jack_connect jack_midi_dump sndfile-jackplay sox python3; do
    command -v "$tool" > /dev/null 2>&1 || { echo "SKIP: $tool not found"; exit 77; }
done

rm -rf "$work"
mkdir -p "$work/home" "$work/data"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/home" TONVEXA_DATA_DIR="$work/data" JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="tonvexa-live-$$"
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
    for log in app jackd dump play; do
        [ -s "$work/$log.log" ] && { echo "--- $log.log"; tail -n 40 "$work/$log.log"; }
    done
    exit 1
}

# Waits (bounded, in tenths of a second) until `jack_lsp` lists the port.
wait_for_port()
{
    for _ in $(seq 1 "$2"); do
        jack_lsp 2> /dev/null | grep -qxF "$1" && return 0
        sleep 0.1
    done
    return 1
}

# 1. The server.
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 128 -C 2 -P 2 > "$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 > /dev/null 2>&1 || fail "the JACK server did not start"

# 2. The patch, the test signal and the settings file with the saved state.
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
sox -n -r 44100 -c 1 -b 16 "$work/pluck.wav" synth 1.5 pluck E4 pad 0.2 0.5 || fail "sox could not make the test signal"

# The saved state is the standalone's form, "com.korvane.tonvexa.patch : <patch>" and a zero
# byte, in JUCE's MemoryBlock base-64 text (length, ".", 6 bits a character, low bits first).
python3 - "$patch" "$TONVEXA_DATA_DIR/Tonvexa 3.settings" <<'PY'
import sys
from xml.sax.saxutils import quoteattr
state = ("com.korvane.tonvexa.patch : " + sys.argv[1]).encode() + b"\0"
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(state, "little")
chars = ((len(state) * 8) + 5) // 6
encoded = "%d.%s" % (len(state), "".join(table[(bits >> (6 * i)) & 63] for i in range(chars)))
with open(sys.argv[2], "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
              '  <VALUE name="audioSetup">\n'
              '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"'
              ' audioDeviceRate="44100.0" audioDeviceBufferSize="128"/>\n'
              '  </VALUE>\n'
              '  <VALUE name="shouldMuteInput" val="0"/>\n'
              '  <VALUE name="filterState" val=%s/>\n'
              '</PROPERTIES>\n' % quoteattr(encoded))
PY

# 3. The standalone; its own MIDI port appears once the patch has opened "Tonvexa Virtual".
"$app" > "$work/app.log" 2>&1 &
pids+=($!)
midi_port="Tonvexa 3 MIDI:Tonvexa Virtual"
wait_for_port "Tonvexa 3:in_1" 300 || fail "the standalone registered no JACK input"
wait_for_port "$midi_port" 300 || fail "no JACK MIDI port \"$midi_port\""

# 4. Record the MIDI port, then play the pluck into the input (the real capture unplugged).
jack_midi_dump tonvexa-probe > "$work/dump.log" 2>&1 &
pids+=($!)
wait_for_port "tonvexa-probe:input" 100 || fail "jack_midi_dump made no port"
jack_connect "$midi_port" "tonvexa-probe:input" || fail "cannot connect the MIDI port"
for capture in $(jack_lsp 2> /dev/null | grep '^system:capture_'); do
    jack_disconnect "$capture" "Tonvexa 3:in_1" 2> /dev/null
done
# The tracker starts on its worker after the patch loaded: give it a moment, and play the
# pluck twice so a slow start on a loaded machine still leaves one whole note.
sleep 1
timeout 30 sndfile-jackplay --loop=2 --autoconnect='Tonvexa 3:in_%d' "$work/pluck.wav" > "$work/play.log" 2>&1 \
    || fail "sndfile-jackplay failed"
# Bounded wait for the last note-off after the end of the sound.
for _ in $(seq 1 30); do
    grep -qiE 'note off|: 9[0-9a-f] [0-9a-f]{2} 00 ' "$work/dump.log" && [ "$(grep -ciE 'note on' "$work/dump.log")" -le "$(grep -ciE 'note off|: 9[0-9a-f] [0-9a-f]{2} 00 ' "$work/dump.log")" ] && break
    sleep 0.1
done

# 5. E4 is key 64 (0x40): every note-on (velocity above 0) must be that key, and one at least.
note_ons=$(grep -E ': 9[0-9a-f] [0-9a-f]{2} [0-9a-f]{2} ' "$work/dump.log" | grep -vE ': 9[0-9a-f] [0-9a-f]{2} 00 ')
[ -n "$note_ons" ] || fail "no note-on on \"$midi_port\""
wrong=$(echo "$note_ons" | grep -vE ': 9[0-9a-f] 40 ')
[ -z "$wrong" ] || fail "note-ons other than E4 (key 64): $wrong"
echo "live MIDI on JACK: ok"
grep -E ': [89][0-9a-f] ' "$work/dump.log"
exit 0
