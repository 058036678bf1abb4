#!/usr/bin/env bash
# Builds everything and runs every test: unit tests, the VST3 host test and the fuzzers.
# Works on a fresh Debian machine: it installs what it needs first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${LARIMEN_BUILD_DIR:-$root/build}"
jobs=$(nproc)

stage() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }
started=$SECONDS

stage "install dependencies"
"$root/scripts/install-deps.sh"

stage "configure"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARIMEN_BUILD_TESTS=ON

stage "build"
cmake --build "$build" -j "$jobs"

stage "unit and host tests"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

if [ -x "$root/scripts/fuzz.sh" ]; then
    stage "fuzzers"
    "$root/scripts/fuzz.sh"
fi

stage "done in $((SECONDS - started)) s"
