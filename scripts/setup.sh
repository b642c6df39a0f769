#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the standalone need (idempotent).
# With --fuzz also what the fuzz build needs (clang with its libFuzzer and sanitizer runtimes).
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source fst-dev dpf-plugins-vst
  libasound2-dev libjack-jackd2-dev libcurl4-gnutls-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev libxcomposite-dev
  libfreetype-dev libfontconfig-dev libgl-dev libgl1-mesa-dri
  libpng-dev libjpeg-dev libflac-dev libvorbis-dev zlib1g-dev
  libzstd-dev liblzma-dev libfftw3-dev libkissfft-dev libsndfile1-dev libmpg123-dev nlohmann-json3-dev libeigen3-dev
  xvfb xauth jackd2 sndfile-tools sox ardour python3-mir-eval imagemagick xdotool tesseract-ocr zstd lame fluidsynth fluid-soundfont-gm
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-tools
  libluajit-5.1-dev libwebsocketpp-dev libboost-dev
  locales luajit fonts-bebas-neue fonts-b612 fonts-roboto-unhinted fonts-dejavu-core
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${packages[@]}"
fi
# A locale with a decimal comma, for the tests that prove numbers are written and read with a
# point whatever the user's locale.
if ! locale -a 2> /dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
