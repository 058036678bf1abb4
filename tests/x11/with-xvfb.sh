#!/usr/bin/env bash
# Runs a command against a virtual X server of its own, so tests that run in parallel never share
# a display, and none needs a real one.
set -euo pipefail

if ! command -v Xvfb >/dev/null; then
    echo "Xvfb is missing: run scripts/install-deps.sh" >&2
    exit 1
fi

# Display numbers from 64 up: JUCE falls back to :0 when DISPLAY is unset, so a test that must run
# without a display would find a server on :0. Tests started in parallel race for a number; the
# loser's server exits at once and it tries the next one.
displayFile=$(mktemp)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -f "$displayFile"' EXIT
for number in $(seq 64 127); do
    [ -e "/tmp/.X$number-lock" ] && continue
    : >"$displayFile"
    Xvfb ":$number" -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$displayFile" 2>/dev/null &
    server=$!
    # Xvfb writes the display number once it accepts connections.
    for _ in $(seq 1 200); do
        [ -s "$displayFile" ] && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$displayFile" ] && break
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
done
if [ -z "$server" ]; then
    echo "Xvfb did not start" >&2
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
