#!/usr/bin/env bash
# Measures what the plug-in's editor costs Ardour 7 while the transport rolls, in three states of
# one session: the editor never opened; opened and then closed with the close button of the
# window manager's title bar (Ardour hides the window and keeps the editor); opened again. For
# each it prints the share of one core that Ardour's process (and the X server) used over the
# measured time, from utime + stime in /proc/<pid>/stat. On reopening it also shows whether the
# level history moves at once: pictures of the display taken one after another from when the
# window is back on screen, each with the time it was taken and whether it differs from the one
# before.
#
# Ardour's set-up is that of scripts/ardour-session.sh: a virtual X server of its own
# (tests/x11/with-xvfb.sh) with openbox, the dummy audio backend and a temporary HOME. Not part of
# scripts/test.sh or CI: it needs Ardour and a window manager and takes minutes.
#
#   scripts/ardour-hidden-editor-cpu.sh [options] [BUNDLE]
#     BUNDLE               the .vst3 bundle to measure (or LARIMEN_VST3_BUNDLE); default: the
#                          release bundle in build/
#     --runs R             independent runs, each with a fresh Ardour (default 3)
#     --seconds S          measured time of each state (default 25)
#     --input DEVICE       the dummy backend's input signal (default "Sine Sweep Swell")
#     --keep               keep the work folder (logs, screenshots) and print where it is
# Exits 0 when every run measured all three states, 2 when the script could not drive Ardour. The
# work folder is kept for a look whenever the exit status is not 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arguments=("$@")

runs=3
seconds=25
input_device="Sine Sweep Swell"
keep=0
bundle="${LARIMEN_VST3_BUNDLE:-$root/build/plugin/LarimenDemo_artefacts/Release/VST3/Larimen Demo.vst3}"
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --input) input_device=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) bundle=$1; shift ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ && $seconds =~ ^[1-9][0-9]*$ ]] || { echo "--runs and --seconds take a positive number" >&2; exit 2; }

. "$root/scripts/ardour-session.sh"
ardour_check_bundle "$bundle"
ardour_on_virtual_display "$0" "${arguments[@]}"
# The X server this script runs on, which with-xvfb.sh started for it (only read, never signalled).
xserver_pid=$(pgrep -n -f "^Xvfb $DISPLAY " || true)
ardour_keep=$keep
ardour_make_work ardour-hidden-editor-cpu

# The session, made once and copied for every run. The track monitors its input, or a rolling
# transport would play the empty track and the plug-in would hear silence.
ardour_set_up "$bundle" "$input_device" 2 monitor-input

harness_failure() {
    ardour_shot harness-failure
    echo "run $run: $1 (see $ardour_work)" >&2
    exit 2
}

# Clock ticks a process has used (user + system, all its threads); 0 for no process.
ticks() { [ -n "$1" ] && [ -r "/proc/$1/stat" ] && awk '{ print $14 + $15 }' "/proc/$1/stat" || echo 0; }
hertz=$(getconf CLK_TCK)
# Ardour's and the X server's share of one core over the measured time, as "ardour x-server".
measure() {
    local a0 x0 a1 x1 t0 t1
    a0=$(ticks "$ardour_pid") x0=$(ticks "$xserver_pid") t0=$(date +%s.%N)
    sleep "$seconds"
    a1=$(ticks "$ardour_pid") x1=$(ticks "$xserver_pid") t1=$(date +%s.%N)
    awk -v a="$((a1 - a0))" -v x="$((x1 - x0))" -v t0="$t0" -v t1="$t1" -v hz="$hertz" \
        'BEGIN { printf "%.1f %.1f", 100 * a / hz / (t1 - t0), 100 * x / hz / (t1 - t0) }'
}

# Pictures of the level history taken one after another from the moment the window is back on
# screen: prints the time each was taken (ms since the first) and whether it differs from the one
# before, as "ms:same" or "ms:moved".
history_pictures() {
    local o t0 now previous='' sum out=()
    # The level history lies at 340, 99 in the editor, 219 x 179. The editor's place is read once,
    # so that the pictures follow one another as closely as they can.
    read -r -a o <<<"$(ardour_editor_origin)"
    t0=$(date +%s%N)
    for i in $(seq 1 8); do
        now=$((($(date +%s%N) - t0) / 1000000))
        import -window root -crop "219x179+$((o[0] + 340))+$((o[1] + 99))" "$ardour_work/history-$run-$i.png" 2>/dev/null
        sum=$(md5sum <"$ardour_work/history-$run-$i.png")
        if [ -z "$previous" ]; then out+=("$now:first"); elif [ "$sum" = "$previous" ]; then out+=("$now:same"); else out+=("$now:moved"); fi
        previous=$sum
    done
    echo "${out[*]}"
}

# One row of the table: the run, the state and what measure printed.
row() { # run state measurement
    local ardour xserver
    read -r ardour xserver <<<"$3"
    printf '%-5s %-28s %10s %10s\n' "$1" "$2" "$ardour" "$xserver"
}

printf '%-5s %-28s %10s %10s\n' run state "ardour %" "X server %"
for run in $(seq 1 "$runs"); do
    ardour_start_copy "$ardour_work/run$run" || harness_failure "Ardour's main window did not come up"
    ardour_show_mixer
    ardour_toggle_transport
    ardour_wait_for 5 ardour_clock_moves || harness_failure "the transport did not start"
    sleep 3

    row "$run" "never opened" "$(measure)"
    ardour_try_open_editor || harness_failure "the editor's window did not open"
    sleep 5
    ardour_try_close_editor || harness_failure "the close button did not close the editor's window"
    [ -n "$(ardour_editor_window)" ] || harness_failure "Ardour destroyed the editor's window instead of hiding it"
    sleep 3
    row "$run" "opened, closed (hidden)" "$(measure)"
    ardour_try_open_editor || harness_failure "the editor's window did not open again"
    pictures=$(history_pictures)
    [ "$keep" = 1 ] && ardour_shot reopened
    sleep 2
    row "$run" "reopened" "$(measure)"
    echo "      level history on reopening: $pictures"
    ardour_alive || harness_failure "Ardour ended"
    ardour_stop 5
done
