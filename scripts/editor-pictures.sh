#!/usr/bin/env bash
# Takes the README's pictures in docs/ of the built VST3 bundle's editor: closed while a voice
# plays, during a learn pass, and after a pass with the PRO EQ panel open. The bundle is hosted
# through JUCE, its window shown on a virtual X server of its own and driven with xdotool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${LARIMEN_BUILD_DIR:-$root/build}"

if [ ! -f "$build/CMakeCache.txt" ]; then
    "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARIMEN_BUILD_TESTS=ON
fi
# A modest share of the machine: other builds may run on it.
cmake --build "$build" -j "${LARIMEN_JOBS:-4}" --target larimen_bundle_pictures
"$root/tests/x11/with-xvfb.sh" "$build/tests/host/larimen_bundle_pictures" "$root/docs"
