#!/usr/bin/env bash
# Runs a command against a virtual X server of its own: Xvfb picks a free display number and
# reports it, so tests that run in parallel never share a display, and none needs a real one.
set -euo pipefail

if ! command -v Xvfb >/dev/null; then
    echo "Xvfb is missing: run scripts/install-deps.sh" >&2
    exit 1
fi

displayFile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$displayFile" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$displayFile"' EXIT

# Xvfb writes the display number once it accepts connections.
for _ in $(seq 1 200); do
    [ -s "$displayFile" ] && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.05
done
if [ ! -s "$displayFile" ]; then
    echo "Xvfb reported no display" >&2
    exit 1
fi

export DISPLAY=":$(head -n1 "$displayFile")"

# JUCE 7.0.5 looks up WM_PROTOCOLS, WM_DELETE_WINDOW and a few more atoms without creating them,
# as any desktop's window manager has created them long before. On a bare server they do not
# exist, and the first JUCE window then sets a property named by atom 0: a BadAtom X error that
# ends the process. Create them as a window manager would.
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
            _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
    xprop -root -f LARIMEN_ATOM 32a -set LARIMEN_ATOM "$atom"
done
xprop -root -remove LARIMEN_ATOM

"$@"
