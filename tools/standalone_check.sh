#!/bin/bash
# Checks the standalone program headless: any argument prints the usage and quits without
# making anything; under Xvfb the window opens with its title, the settings file lands in the
# data folder and the saved state ("filterState") is blanked once the program has started.
# Usage: standalone_check.sh <standalone executable> <scratch folder>
set -u
app="$1"
work="$2"

if [ "${STANDALONE_CHECK_INNER:-}" = 1 ]; then
    # Inside Xvfb: start the program, wait (bounded) for its window, check, stop it by PID.
    "$app" > "$work/app.log" 2>&1 &
    pid=$!
    title="TONVEXA 3  by Korvane (3.0.75).    BETA Testing version."
    found=0
    for _ in $(seq 1 150); do
        if xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\""; then found=1; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    settings="$TONVEXA_DATA_DIR/Tonvexa 3.settings"
    blanked=0
    for _ in $(seq 1 50); do
        if grep -q 'name="filterState" val=""' "$settings" 2>/dev/null; then blanked=1; break; fi
        sleep 0.2
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ "$found" = 1 ] || { echo "FAIL: no window titled '$title'"; cat "$work/app.log"; exit 1; }
    [ "$blanked" = 1 ] || { echo "FAIL: filterState not blanked in $settings"; cat "$settings" 2>/dev/null; exit 1; }
    echo "window and settings: ok"
    exit 0
fi

rm -rf "$work"
mkdir -p "$work/home" "$work/data"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export TONVEXA_DATA_DIR="$work/data" JACK_NO_START_SERVER=1

# 1. Any argument: the usage lines, exit 0, no files made.
out=$(timeout 20 "$app" anything 2>&1)
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: the argument run ended with $rc"; echo "$out"; exit 1; }
echo "$out" | grep -q "Tonvexa 3, command line usage:" || { echo "FAIL: no usage lines"; echo "$out"; exit 1; }
if [ -n "$(ls -A "$work/data")" ]; then echo "FAIL: the argument run made files:"; ls -A "$work/data"; exit 1; fi
echo "argument run: ok"

# 2. No display: the program runs windowless (the holder alone) until stopped.
rm -rf "$work/data"; mkdir -p "$work/data"
env -u DISPLAY "$app" > "$work/nodisplay.log" 2>&1 &
pid=$!
for _ in $(seq 1 50); do
    [ -f "$work/data/Tonvexa 3.settings" ] && break
    sleep 0.1
done
sleep 1
kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended without a display"; cat "$work/nodisplay.log"; exit 1; }
kill "$pid"; wait "$pid" 2>/dev/null
[ -f "$work/data/Tonvexa 3.settings" ] || { echo "FAIL: no settings file without a display"; exit 1; }
echo "no display: ok"

# 3. A saved state in the settings file, then a start under Xvfb.
cat > "$work/data/Tonvexa 3.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="filterState" val="2.notAState"/>
</PROPERTIES>
EOF
STANDALONE_CHECK_INNER=1 timeout 120 xvfb-run -a "$0" "$app" "$work"
