#!/usr/bin/env bash
# Builds the plug-in on a fresh Debian machine and installs the VST3 bundle into ~/.vst3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${LARIMEN_BUILD_DIR:-$root/build-plugin}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARIMEN_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target LarimenDemo_VST3

bundle="$build/plugin/LarimenDemo_artefacts/Release/VST3/Larimen Demo.vst3"
if [ ! -d "$bundle" ]; then
    echo "The VST3 bundle was not built: $bundle" >&2
    exit 1
fi
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Larimen Demo.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Larimen Demo.vst3"
