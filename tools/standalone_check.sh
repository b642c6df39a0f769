#!/bin/bash
# Checks the standalone program headless: any argument prints the usage and quits without
# making anything; without a display it runs windowless; under Xvfb the window opens with its
# title, the settings file lands in the data folder, and the saved state ("filterState") is
# restored at the start (its patch is loaded), blanked, and not restored again by the next start.
# Usage: standalone_check.sh <standalone executable> <scratch folder>
set -u
app="$1"
work="$2"

# Polls a condition (a command) every 0.2 s until it holds; answers 1 after three minutes,
# which only a hang reaches however busy the machine.
wait_until()
{
    local end=$((SECONDS + 180))
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.2
    done
}

if [ "${STANDALONE_CHECK_INNER:-}" = 1 ]; then
    # Inside Xvfb. Two starts: the first restores the saved state (its patch is loaded) and
    # blanks it, then ends as a crash would; the second finds nothing to restore.
    title="TONVEXA 3  by Korvane (3.0.75).    BETA Testing version."
    settings="$TONVEXA_DATA_DIR/Tonvexa 3.settings"
    log="$TONVEXA_DATA_DIR/Tonvexa Log Standalone.txt"
    loads() { local n; n=$(grep -c "Loading Blues" "$log" 2>/dev/null); echo "${n:-0}"; }
    # The window shown, or the program gone.
    window_or_end() { xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\"" || ! kill -0 "$pid" 2>/dev/null; }
    start() {
        "$app" > "$work/app$1.log" 2>&1 &
        pid=$!
        found=0
        wait_until window_or_end
        xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\"" && found=1
        [ "$found" = 1 ] || { echo "FAIL: no window titled '$title'"; cat "$work/app$1.log"; kill -9 "$pid" 2>/dev/null; exit 1; }
    }

    start 1
    blanked=0
    wait_until grep -q 'name="filterState" val=""' "$settings" 2>/dev/null && blanked=1
    restored=0
    loaded() { [ "$(loads)" -ge 1 ]; }
    wait_until loaded && restored=1
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ "$blanked" = 1 ] || { echo "FAIL: filterState not blanked in $settings"; cat "$settings" 2>/dev/null; exit 1; }
    [ "$restored" = 1 ] || { echo "FAIL: the saved state's patch was not loaded"; cat "$log" 2>/dev/null; exit 1; }
    echo "window, restored state, blanked settings: ok"

    # The controller runs queued commands every 200 ms: two seconds after the window shows,
    # a restore would have loaded its patch.
    start 2
    sleep 2
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ "$(loads)" = 1 ] || { echo "FAIL: the state was restored again after a crash"; cat "$log"; exit 1; }
    echo "restored once: ok"
    exit 0
fi

rm -rf "$work"
mkdir -p "$work/home" "$work/data"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export TONVEXA_DATA_DIR="$work/data" JACK_NO_START_SERVER=1

# 1. Any argument: the usage lines, exit 0, no files made.
out=$(timeout 180 "$app" anything 2>&1)
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: the argument run ended with $rc"; echo "$out"; exit 1; }
echo "$out" | grep -q "Tonvexa 3, command line usage:" || { echo "FAIL: no usage lines"; echo "$out"; exit 1; }
if [ -n "$(ls -A "$work/data")" ]; then echo "FAIL: the argument run made files:"; ls -A "$work/data"; exit 1; fi
echo "argument run: ok"

# 2. No display: the program runs windowless (the holder alone) until stopped.
rm -rf "$work/data"; mkdir -p "$work/data"
env -u DISPLAY "$app" > "$work/nodisplay.log" 2>&1 &
pid=$!
wait_until test -f "$work/data/Tonvexa 3.settings"
sleep 1
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended without a display"; cat "$work/nodisplay.log"; exit 1; }
kill "$pid"; wait "$pid" 2>/dev/null
[ -f "$work/data/Tonvexa 3.settings" ] || { echo "FAIL: no settings file without a display"; exit 1; }
echo "no display: ok"

# 3. A saved state in the settings file (the standalone's form: header, patch name, zero byte,
# as JUCE's base-64 text), then two starts under Xvfb.
state=$(python3 -c '
data = b"com.korvane.tonvexa.patch : Blues\0"
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(data, "little")
count = (len(data) * 8 + 5) // 6
print(str(len(data)) + "." + "".join(table[(bits >> (6 * i)) & 63] for i in range(count)))
')
cat > "$work/data/Tonvexa 3.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="filterState" val="$state"/>
</PROPERTIES>
EOF
STANDALONE_CHECK_INNER=1 timeout 900 xvfb-run -a "$0" "$app" "$work"
[ $? = 0 ] || exit 1

# 4. The dedicated input named in the devices file is mounted from JACK when a restored state
# sets up the dedicated audio: on a private dummy server its capture client "system" opens
# at the server's rate with a 128-sample buffer and the four channels asked for.
if ! command -v jackd > /dev/null || ! command -v jack_wait > /dev/null; then
    echo "dedicated input: skipped (no jackd)"
    exit 0
fi
rm -rf "$work/data"; mkdir -p "$work/data/Preferences"
# A fixed server name: JACK reclaims the registry entry a killed server of the same name left,
# where entries under fresh names would pile up until no server may start.
export JACK_DEFAULT_SERVER="tonvexa-shell"
unset JACK_NO_START_SERVER
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 128 -C 4 -P 2 > "$work/jackd.log" 2>&1 &
jackd_pid=$!
if ! timeout 180 jack_wait -w -t 180 > /dev/null 2>&1; then
    kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null
    echo "FAIL: the dummy JACK server did not start"; cat "$work/jackd.log"; exit 1
fi
printf 'audio devices : Devices\r\n{\r\ndedicated input device : "system"\r\ndedicated input channels : 15\r\n}\r\n' \
    > "$work/data/Preferences/devices.txt"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n' \
    "$state" > "$work/data/Tonvexa 3.settings"
log="$work/data/Tonvexa Log Standalone.txt"
env -u DISPLAY "$app" > "$work/dedicated.log" 2>&1 &
pid=$!
mounted=0
mounted_or_end() { grep -q "^Dedicated input system 44100 128 [0-9]" "$log" 2>/dev/null || ! kill -0 "$pid" 2>/dev/null; }
wait_until mounted_or_end
grep -q "^Dedicated input system 44100 128 [0-9]" "$log" 2>/dev/null && mounted=1
# The count in that line is what JACK has connected when the device starts, which a busy machine
# may not have finished; the four capture ports must all be connected soon after.
connected=0
count_connected() { jack_lsp -c 2>/dev/null | awk '/^system:capture_[0-9]+$/ { port = 1; next } /^ / { if (port) n++; port = 0; next } { port = 0 } END { print n + 0 }'; }
all_connected() { connected=$(count_connected); [ "$connected" = 4 ]; }
if [ "$mounted" = 1 ]; then
    wait_until all_connected
fi
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
# The server tidies up after the killed program's clients before it is stopped itself.
clients_gone() { ! jack_lsp 2>/dev/null | grep -q "^Tonvexa 3"; }
wait_until clients_gone
kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null
[ "$mounted" = 1 ] || { echo "FAIL: the dedicated input was not mounted"; cat "$log" 2>/dev/null; cat "$work/dedicated.log"; exit 1; }
[ "$connected" = 4 ] || { echo "FAIL: $connected of the 4 capture channels were connected"; cat "$log"; exit 1; }
echo "dedicated input: ok"
