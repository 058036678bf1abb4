#!/usr/bin/env bash
# Opens and closes the plug-in's editor in Ardour 7 the way a user does, cycle after cycle, and
# reports whether Ardour survived: open the editor from the mixer strip, click once inside it,
# close its window with the close button of the window manager's title bar. A GTK 2 host ends on
# any X error raised on its display, and an editor that asks the server about the host's windows
# while they are being torn down makes it exit with BadWindow (X_QueryTree). That is a race, so
# the script repeats the cycle and can repeat the whole run.
#
# Ardour's set-up is that of scripts/ardour-session.sh: a virtual X server of its own
# (tests/x11/with-xvfb.sh) with openbox, the dummy audio backend and a temporary HOME, so the
# user's configuration and plug-in cache are untouched. Not part of scripts/test.sh or CI: it
# needs Ardour and a window manager and takes minutes.
#
#   scripts/ardour-editor-close.sh [options] [BUNDLE]
#     BUNDLE               the .vst3 bundle to test (or LARIMEN_VST3_BUNDLE); default: the
#                          release bundle in build/
#     --cycles N           open/click/close cycles per run (default 30)
#     --runs R             independent runs, each with a fresh Ardour (default 1)
#     --no-click           open and close only, with no click inside the editor
#     --transport MODE     stopped (default), playing (transport rolling), or learning (rolling,
#                          and AUTO clicked in the first cycle so a learn pass runs)
#     --input DEVICE       the dummy backend's input signal (default "Silence"; for example
#                          "Pink Noise" or "Sine Sweep Swell")
#     --keep               keep the work folder (logs, screenshots) and print where it is
# Exits 0 when every run survived all its cycles, 1 when Ardour exited in any run, 2 when the
# script itself could not drive Ardour. The work folder is kept for a look whenever the exit
# status is not 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arguments=("$@")

cycles=30
runs=1
click=1
transport=stopped
input_device=Silence
keep=0
bundle="${LARIMEN_VST3_BUNDLE:-$root/build/plugin/LarimenDemo_artefacts/Release/VST3/Larimen Demo.vst3}"
while [ $# -gt 0 ]; do
    case $1 in
        --cycles) cycles=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --no-click) click=0; shift ;;
        --transport) transport=$2; shift 2 ;;
        --input) input_device=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) bundle=$1; shift ;;
    esac
done
case $transport in stopped|playing|learning) ;; *) echo "--transport: stopped, playing or learning" >&2; exit 2 ;; esac
[[ $cycles =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] || { echo "--cycles and --runs take a positive number" >&2; exit 2; }

. "$root/scripts/ardour-session.sh"
ardour_check_bundle "$bundle"
ardour_on_virtual_display "$0" "${arguments[@]}"
ardour_keep=$keep
ardour_make_work ardour-editor-close

# The session, made once and copied for every run. The track monitors its input, so a signal
# chosen with --input reaches the plug-in whether or not the transport rolls.
ardour_set_up "$bundle" "$input_device" 2 monitor-input

harness_failure() {
    ardour_shot harness-failure
    echo "run $run, cycle ${cycle:-0}: $1 (Ardour still running; see $ardour_work)" >&2
    exit 2
}
# Runs a step of a cycle (an ardour_try_ function); returns 1 when Ardour ended on the way, which
# is what the script looks for, and ends the script when the step failed with Ardour running.
try_step() { # description command...
    step=$1; shift
    "$@" && return 0
    ardour_alive || return 1
    harness_failure "$ardour_failure"
}

exited_at=()
survived=0
for run in $(seq 1 "$runs"); do
    cycle=0
    rundir="$ardour_work/run$run"
    ardour_start_copy "$rundir" || { echo "run $run: Ardour ended while starting" >&2; exit 2; }
    ardour_show_mixer
    ardour_shot mixer

    if [ "$transport" != stopped ]; then
        ardour_toggle_transport
        ardour_wait_for 5 ardour_clock_moves || harness_failure "the transport did not start"
    fi

    result=survived
    for cycle in $(seq 1 "$cycles"); do
        try_step "opening the editor" ardour_try_open_editor || { result=exited; break; }
        if [ "$cycle" = 1 ] && [ "$transport" = learning ]; then
            try_step "starting a learn pass" ardour_try_editor_click 449 22 || { result=exited; break; }   # AUTO
            sleep 1.5
            ardour_shot learning
        fi
        if [ "$click" = 1 ]; then
            try_step "clicking in the editor" ardour_try_editor_click 100 27 || { result=exited; break; }   # the logo
            sleep 0.3
        fi
        [ "$keep" = 1 ] && [ "$cycle" = 1 ] && ardour_shot editor
        try_step "closing the editor" ardour_try_close_editor || { result=exited; break; }
        step="after closing the editor"
        sleep 1
        ardour_alive || { result=exited; break; }
    done

    if [ "$result" = exited ]; then
        ardour_shot exited
        ardour_reap
        exited_at+=("$cycle")
        # Written "139, SIGSEGV" (ardour_status reads "139 (SIGSEGV)"), as in earlier reports.
        status=${ardour_status/ (/, }
        echo "run $run: Ardour exited (status ${status%)}) in cycle $cycle of $cycles, $step"
        grep -E "X Window System error|The error was|Details:|BadWindow|request_code" "$rundir/ardour.log" \
            | sed 's/^/    /' || echo "    (no X error in Ardour's output; see $rundir/ardour.log)"
    else
        survived=$((survived + 1))
        echo "run $run: Ardour survived all $cycles cycles"
        if [ "$transport" != stopped ] && ! ardour_clock_moves; then
            echo "    (the transport was no longer rolling at the end of the run)"
        fi
        ardour_stop 5
    fi
done

summary="runs: $runs, survived all $cycles cycles: $survived, exited: ${#exited_at[@]}"
if [ ${#exited_at[@]} -gt 0 ]; then
    summary+=" (at cycles $(IFS=,; echo "${exited_at[*]}" | sed 's/,/, /g'))"
fi
echo "$summary"
[ ${#exited_at[@]} -eq 0 ] || exit 1
