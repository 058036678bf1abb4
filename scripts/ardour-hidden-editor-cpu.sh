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
# The set-up is that of scripts/ardour-editor-close.sh: Ardour on a virtual X server of its own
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
# Exits 0 when every run measured all three states, 2 when the script could not drive Ardour (the
# work folder is then kept for a look).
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
# The X server this script runs on, which with-xvfb.sh started for it (only read, never signalled).
xserver_pid=$(pgrep -n -f "^Xvfb $DISPLAY " || true)

work=$(mktemp -d /tmp/ardour-hidden-editor-cpu.XXXXXX)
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
# Ardour trusts its plug-in cache only when it is newer than the bundle's module.
find "$plugin_bundle" -exec touch -d '-1 minute' {} +
LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$ardour_lib/ardour-vst3-scanner" -q -f "$plugin_bundle" >"$work/scan.log" 2>&1 \
    || { cat "$work/scan.log" >&2; echo "ardour-vst3-scanner failed on the bundle" >&2; exit 2; }

# The session, made once and copied for every run; the track monitors its input, so the dummy
# backend's signal reaches the plug-in.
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
# The monitoring choice set from Lua before the engine runs is not what the session keeps; the
# track's monitor control is set to "input" (1) in the saved session instead, or a rolling
# transport would play the empty track and the plug-in would hear silence.
sed -i 's/\(<Controllable name="monitor" [^>]*value="\)0"/\11"/' "$work/session/$session/$session.ardour"
grep -q '<Controllable name="monitor" [^>]*value="1"' "$work/session/$session/$session.ardour" \
    || { echo "could not set the track to monitor its input" >&2; exit 2; }

# No first-run wizard, the dummy backend started at once, the main window at a fixed place.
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
geometry() { # x y width height map-state of a window's inside, or nothing when it is gone
    [ -n "$1" ] || return 1
    timeout 10 xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } /Map State:/ { m = $3 }
        END { if (m != "") print x, y, w, h, m }'
}
harness_failure() {
    shot harness-failure
    echo "run $run: $1 (see $work)" >&2
    exit 2
}
wait_for() { # seconds command...: until the command succeeds or Ardour is gone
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
clock_moves() { # the transport clock changes only while rolling
    local w g a b
    w=$(main_window); g=($(geometry "$w")) || return 1
    import -window root -crop "160x24+$((g[0] + 658))+$((g[1] + 31))" "$work/clock-a.png" 2>/dev/null
    sleep 0.6
    import -window root -crop "160x24+$((g[0] + 658))+$((g[1] + 31))" "$work/clock-b.png" 2>/dev/null
    a=$(md5sum <"$work/clock-a.png") b=$(md5sum <"$work/clock-b.png")
    [ "$a" != "$b" ]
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

strip_x= strip_y=
open_editor() {
    for _ in 1 2 3 4; do
        xdotool mousemove "$strip_x" "$strip_y" click --repeat 2 --delay 80 1
        wait_for 5 editor_mapped && return 0
        alive || return 1
    done
    editor_mapped
}
close_editor() { # the title bar's close button, which openbox draws at its right end
    local e eg ext_r ext_t
    e=$(editor_window); eg=($(geometry "$e"))
    read -r _ ext_r ext_t _ < <(xprop -id "$e" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //; s/,//gp') || return 1
    click_at "$((eg[0] + eg[2] + ext_r - 11))" "$((eg[1] - ext_t / 2))"
    xdotool mousemove 1500 1100
    wait_for 10 editor_unmapped
}
# Pictures of the level history taken one after another from the moment the window is back on
# screen: prints the time each was taken (ms since the first) and whether it differs from the one
# before, as "ms:same" or "ms:moved".
history_pictures() {
    local e eg top t0 now previous= sum out=()
    e=$(editor_window); eg=($(geometry "$e"))
    # The host puts a toolbar above the editor; the editor is the window's bottom 350 rows, and
    # the level history lies at 340, 99 in it, 219 x 179.
    top=$((eg[1] + eg[3] - 350))
    t0=$(date +%s%N)
    for i in $(seq 1 8); do
        now=$((($(date +%s%N) - t0) / 1000000))
        import -window root -crop "219x179+$((eg[0] + 340))+$((top + 99))" "$work/history-$run-$i.png" 2>/dev/null
        sum=$(md5sum <"$work/history-$run-$i.png")
        if [ -z "$previous" ]; then out+=("$now:first"); elif [ "$sum" = "$previous" ]; then out+=("$now:same"); else out+=("$now:moved"); fi
        previous=$sum
    done
    echo "${out[*]}"
}

printf '%-5s %-28s %10s %10s\n' run state "ardour %" "X server %"
for run in $(seq 1 "$runs"); do
    rundir="$work/run$run"
    mkdir -p "$rundir"
    rm -rf "$XDG_CONFIG_HOME/ardour7"
    cp -a "$config_template" "$XDG_CONFIG_HOME/ardour7"
    cp -a "$work/session/$session" "$rundir/$session"

    setsid ardour -n -a "$rundir/$session/$session.ardour" >"$rundir/ardour.log" 2>&1 </dev/null &
    ardour_pid=$!
    main=
    for _ in 1 2 3 4 5 6; do
        wait_for 120 main_shown || break
        sleep 2
        main=$(main_window)
        [ -n "$main" ] && break
    done
    [ -n "$main" ] || harness_failure "Ardour's main window did not come up"
    timeout 10 xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key alt+m
    sleep 2
    g=($(geometry "$main"))
    strip_x=$((g[0] + 336)) strip_y=$((g[1] + 206))
    xdotool mousemove "$((g[0] + 700))" "$((g[1] + 400))" key space
    wait_for 5 clock_moves || harness_failure "the transport did not start"
    xdotool mousemove 1500 1100
    sleep 3

    printf '%-5s %-28s %10s %10s\n' "$run" "never opened" $(measure)
    open_editor || harness_failure "the editor's window did not open"
    sleep 5
    close_editor || harness_failure "the close button did not close the editor's window"
    [ -n "$(editor_window)" ] || harness_failure "Ardour destroyed the editor's window instead of hiding it"
    sleep 3
    printf '%-5s %-28s %10s %10s\n' "$run" "opened, closed (hidden)" $(measure)
    open_editor || harness_failure "the editor's window did not open again"
    pictures=$(history_pictures)
    [ "$keep" = 1 ] && shot reopened
    sleep 2
    printf '%-5s %-28s %10s %10s\n' "$run" "reopened" $(measure)
    echo "      level history on reopening: $pictures"
    alive || harness_failure "Ardour ended"
    stop_pid "$ardour_pid" 5
    ardour_pid=
done
