#!/usr/bin/env bash
# Opens and closes the plug-in's editor in Ardour 7 the way a user does, cycle after cycle, and
# reports whether Ardour survived: open the editor from the mixer strip, click once inside it,
# close its window with the close button of the window manager's title bar. A GTK 2 host ends on
# any X error raised on its display, and an editor that asks the server about the host's windows
# while they are being torn down makes it exit with BadWindow (X_QueryTree). That is a race, so
# the script repeats the cycle and can repeat the whole run.
#
# Ardour runs on a virtual X server of its own (tests/x11/with-xvfb.sh) with openbox, the dummy
# audio backend and a temporary HOME, so the user's configuration and plug-in cache are untouched.
# Not part of scripts/test.sh or CI: it needs Ardour and a window manager and takes minutes.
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
# script itself could not drive Ardour (the work folder is then kept for a look).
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
bundle=${bundle%/}
if [ ! -f "$bundle/Contents/x86_64-linux/$(basename "$bundle" .vst3).so" ]; then
    echo "no VST3 bundle at $bundle" >&2
    exit 2
fi

# The rest of the script runs on a virtual X server of its own.
if [ -z "${LARIMEN_ARDOUR_ON_VIRTUAL_DISPLAY:-}" ]; then
    "$root/scripts/install-deps.sh" ardour openbox xvfb xdotool x11-utils imagemagick
    LARIMEN_ARDOUR_ON_VIRTUAL_DISPLAY=1 exec "$root/tests/x11/with-xvfb.sh" "$0" "${arguments[@]}"
fi
ardour_lib=$(dirname "$(dpkg -L ardour | grep -m1 '/ardour-vst3-scanner$')")

work=$(mktemp -d /tmp/ardour-editor-close.XXXXXX)
openbox_pid= ardour_pid=
stop_pid() { # pid, seconds to wait before SIGKILL; for ardour, its whole process group
    local pid=$1 target=$1
    [ -n "$pid" ] || return 0
    [ "$pid" = "$ardour_pid" ] && target=-$pid
    kill -TERM -- "$target" 2>/dev/null || return 0
    for _ in $(seq 1 $(($2 * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "$target" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    local rc=$?
    stop_pid "$ardour_pid" 5
    stop_pid "$openbox_pid" 2
    if [ "$keep" = 1 ] || [ "$rc" -eq 2 ]; then
        echo "work folder kept: $work" >&2
    else
        rm -rf "$work"
    fi
    exit "$rc"
}
trap cleanup EXIT
set -E
trap 'echo "line $LINENO failed: $BASH_COMMAND" >&2' ERR
trap 'exit 130' INT
trap 'exit 143' TERM

# Everything Ardour and its scanner read or write lives in the work folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
plugin_bundle="$HOME/.vst3/$(basename "$bundle")"
cp -a "$bundle" "$plugin_bundle"
LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$ardour_lib/ardour-vst3-scanner" -q -f "$plugin_bundle" >"$work/scan.log" 2>&1 \
    || { cat "$work/scan.log" >&2; echo "ardour-vst3-scanner failed on the bundle" >&2; exit 2; }

# The session, made once and copied for every run. Its folder's name must be the session's name,
# or Ardour asks for a session at start. The track monitors its input, so a signal chosen with
# --input reaches the plug-in whether or not the transport rolls.
session=larimen
track=Voice
plugin_name=$(basename "$bundle" .vst3)
lua_quote() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }
cat >"$work/make-session.lua" <<EOF
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy backend")
assert(backend:set_device_name($(lua_quote "$input_device")) == 0, "no such dummy device")
local s = create_session($(lua_quote "$work/session/$session"), "$session", 48000)
assert(s, "could not create the session")
local tracks = s:new_audio_track(2, 2, nil, 1, "$track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local t = tracks:front()
local p = ARDOUR.LuaAPI.new_plugin(s, $(lua_quote "$plugin_name"), ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "Ardour does not know the plug-in")
assert(t:add_processor_by_index(p, 0, nil, true) == 0, "could not add the plug-in")
t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
s:save_state("", false, false, false, false, false)
close_session()
print("session made")
EOF
mkdir -p "$work/session"
ardour7-lua "$work/make-session.lua" >"$work/make-session.log" 2>&1 </dev/null || true
if ! grep -q '^session made' "$work/make-session.log"; then
    grep -v '^\[INFO\]' "$work/make-session.log" >&2 || true
    echo "could not make the session" >&2
    exit 2
fi

# A configuration that skips the first-run wizard and starts the dummy backend at once. The main
# window's place and size are fixed, so the mixer strip's processor box is where the script
# expects it.
config_template="$work/config-template/ardour7"
mkdir -p "$config_template"
: >"$config_template/.a7"
xml_quote() { local s=${1//&/&amp;}; s=${s//\"/&quot;}; s=${s//</&lt;}; printf '%s' "${s//>/&gt;}"; }
cat >"$config_template/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="$(xml_quote "$input_device")" input-device="" output-device="" sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
main_x=0 main_y=20 main_w=1400 main_h=900
cat >"$config_template/instant.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main x="$main_x" y="$main_y" w="$main_w" h="$main_h" current-tab="mixer"/>
</instant>
EOF

openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || { echo "openbox did not start" >&2; exit 2; }

shot_count=0
shot() { # name: a picture of the whole screen in the work folder
    shot_count=$((shot_count + 1))
    import -window root "$work/$(printf '%03d' "$shot_count")-$1.png" 2>/dev/null || true
}
alive() {
    local state
    state=$(ps -o stat= -p "$ardour_pid" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}
# Prints x y width height map-state of a window's inside, or nothing when it is gone.
geometry() {
    [ -n "$1" ] || return 1   # with no id, xwininfo would wait for a click on a window
    timeout 10 xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } /Map State:/ { m = $3 }
        END { if (m != "") print x, y, w, h, m }'
}
harness_failure() {
    shot harness-failure
    echo "run $run, cycle ${cycle:-0}: $1 (Ardour still running; see $work)" >&2
    exit 2
}
# Waits until the condition command succeeds or Ardour is gone; fails after the given seconds.
wait_for() { # seconds command...
    local tenths=$(($1 * 10)); shift
    for _ in $(seq 1 "$tenths"); do
        "$@" && return 0
        alive || return 1
        sleep 0.1
    done
    "$@"
}
editor_window() { xdotool search --name "^$track: $plugin_name" 2>/dev/null | head -n1 || true; }
editor_mapped() { local w; w=$(editor_window); [ -n "$w" ] && [[ $(geometry "$w") == *IsViewable ]]; }
editor_unmapped() { local w; w=$(editor_window); [ -z "$w" ] || [[ $(geometry "$w") != *IsViewable ]]; }
main_window() { xdotool search --onlyvisible --name "^$session - Ardour\$" 2>/dev/null | head -n1 || true; }
main_shown() { [ -n "$(main_window)" ]; }
click_at() { xdotool mousemove "$1" "$2"; sleep 0.15; xdotool click 1; }

# The transport clock (to the right of the main clock in the toolbar) changes only while rolling.
clock_moves() {
    local w g a b
    w=$(main_window); g=($(geometry "$w")) || return 1
    import -window root -crop "160x24+$((g[0] + 658))+$((g[1] + 31))" "$work/clock-a.png" 2>/dev/null
    sleep 0.6
    import -window root -crop "160x24+$((g[0] + 658))+$((g[1] + 31))" "$work/clock-b.png" 2>/dev/null
    a=$(md5sum <"$work/clock-a.png") b=$(md5sum <"$work/clock-b.png")
    [ "$a" != "$b" ]
}

exited_at=()
survived=0
for run in $(seq 1 "$runs"); do
    cycle=0
    rundir="$work/run$run"
    mkdir -p "$rundir"
    rm -rf "$XDG_CONFIG_HOME/ardour7"
    cp -a "$config_template" "$XDG_CONFIG_HOME/ardour7"
    cp -a "$work/session/$session" "$rundir/$session"

    setsid ardour -n -a "$rundir/$session/$session.ardour" >"$rundir/ardour.log" 2>&1 </dev/null &
    ardour_pid=$!
    # The main window comes and goes while the session loads; wait until it stays.
    main=
    for _ in 1 2 3 4 5 6; do
        wait_for 120 main_shown || break
        sleep 2
        main=$(main_window)
        [ -n "$main" ] && break
    done
    [ -n "$main" ] || { alive || { echo "run $run: Ardour ended while starting" >&2; exit 2; }; harness_failure "Ardour's main window did not come up"; }
    timeout 10 xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key alt+m
    sleep 2
    shot mixer
    g=($(geometry "$main"))
    # Where the plug-in's row of the strip's processor box lies in the mixer at the fixed size.
    strip_x=$((g[0] + 336)) strip_y=$((g[1] + 206))

    if [ "$transport" != stopped ]; then
        timeout 10 xdotool windowactivate --sync "$main" 2>/dev/null || true
        xdotool mousemove "$((g[0] + 700))" "$((g[1] + 400))" key space
        wait_for 5 clock_moves || harness_failure "the transport did not start"
    fi

    result=survived
    for cycle in $(seq 1 "$cycles"); do
        step="opening the editor"
        # A double-click that a busy Ardour took for two clicks opens nothing: try again.
        for _ in 1 2 3 4; do
            xdotool mousemove "$strip_x" "$strip_y" click --repeat 2 --delay 80 1
            wait_for 5 editor_mapped && break
            alive || break
        done
        if ! editor_mapped; then
            alive || { result=exited; break; }
            harness_failure "the editor's window did not open"
        fi
        sleep 1
        e=$(editor_window)
        eg=($(geometry "$e"))
        [ ${#eg[@]} -eq 5 ] || { alive || { result=exited; break; }; harness_failure "the editor's window vanished"; }
        # The host puts a toolbar above the editor; the editor is the window's bottom 350 rows.
        top=$((eg[1] + eg[3] - 350))
        if [ "$cycle" = 1 ] && [ "$transport" = learning ]; then
            step="starting a learn pass"
            click_at "$((eg[0] + 449))" "$((top + 22))"   # AUTO
            sleep 1.5
            shot learning
        fi
        if [ "$click" = 1 ]; then
            step="clicking in the editor"
            click_at "$((eg[0] + 100))" "$((top + 27))"   # the logo
            sleep 0.3
        fi
        [ "$keep" = 1 ] && [ "$cycle" = 1 ] && shot editor
        # The title bar's close button: openbox draws it at the right end of the title bar.
        step="closing the editor"
        if ! read -r _ ext_r ext_t _ < <(xprop -id "$e" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //; s/,//gp'); then
            alive || { result=exited; break; }
            harness_failure "the editor's window has no frame"
        fi
        click_at "$((eg[0] + eg[2] + ext_r - 11))" "$((eg[1] - ext_t / 2))"
        if ! wait_for 10 editor_unmapped; then
            alive || { result=exited; break; }
            harness_failure "the close button did not close the editor's window"
        fi
        step="after closing the editor"
        sleep 1
        alive || { result=exited; break; }
    done

    if [ "$result" = exited ]; then
        shot exited
        status=0
        wait "$ardour_pid" 2>/dev/null || status=$?
        ardour_pid=
        exited_at+=("$cycle")
        [ "$status" -gt 128 ] && status="$status, SIG$(kill -l $((status - 128)))"
        echo "run $run: Ardour exited (status $status) in cycle $cycle of $cycles, $step"
        grep -E "X Window System error|The error was|Details:|BadWindow|request_code" "$rundir/ardour.log" \
            | sed 's/^/    /' || echo "    (no X error in Ardour's output; see $rundir/ardour.log)"
    else
        survived=$((survived + 1))
        echo "run $run: Ardour survived all $cycles cycles"
        if [ "$transport" != stopped ] && ! clock_moves; then
            echo "    (the transport was no longer rolling at the end of the run)"
        fi
        stop_pid "$ardour_pid" 5
        ardour_pid=
    fi
done

summary="runs: $runs, survived all $cycles cycles: $survived, exited: ${#exited_at[@]}"
if [ ${#exited_at[@]} -gt 0 ]; then
    summary+=" (at cycles $(IFS=,; echo "${exited_at[*]}" | sed 's/,/, /g'))"
fi
echo "$summary"
[ ${#exited_at[@]} -eq 0 ] || exit 1
