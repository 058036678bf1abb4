#!/usr/bin/env bash
# Renders the editor to the README's pictures in docs/: closed while a voice plays, during a learn
# pass, and after a pass with the PRO EQ panel open. Needs no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${LARIMEN_BUILD_DIR:-$root/build}"

if [ ! -f "$build/CMakeCache.txt" ]; then
    "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARIMEN_BUILD_TESTS=ON
fi
cmake --build "$build" -j "$(nproc)" --target larimen_editor_pictures
"$build/tests/editor/window/larimen_editor_pictures" "$root/docs"
