#!/usr/bin/env bash
# Installs everything the build, the tests, the fuzzers and the benchmarks need on a fresh Debian
# machine; given package names, installs those instead (for scripts that need more).
set -euo pipefail
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(
  build-essential cmake ninja-build ccache pkg-config
  juce-modules-source
  libflac-dev libvorbis-dev libogg-dev libfftw3-dev
  libgtest-dev
  clang libclang-rt-14-dev
  python3 python3-numpy python3-scipy
  lame
  fonts-league-spartan python3-fonttools
  xvfb xdotool x11-utils x11-apps
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
