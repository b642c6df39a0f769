#!/usr/bin/env bash
# Runs a screenshot check program (tests/*ScreenshotCheck.cpp) on a private 1920x1080 Xvfb
# display with HOME, the XDG folders and the data folder in a scratch folder. Skips (77) without
# ImageMagick's import or xdotool (scripts/setup.sh installs both).
#   screenshot_check.sh <check program> <scratch folder> [arguments of the program after its work folder]
set -u
program=$1
work=$2
for tool in import xdotool xvfb-run; do
    command -v "$tool" > /dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/home" "$work/data" "$work/shots"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" TONVEXA_DATA_DIR="$work/data" JACK_NO_START_SERVER=1
timeout 600 xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$work/shots" "${@:3}"
