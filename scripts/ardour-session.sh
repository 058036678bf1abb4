# shellcheck shell=bash
# Driving Ardour 7 with the plug-in, as a user does, for the scripts that check the built bundle in
# a real host. Sourced, not run:
#
#   . "$root/scripts/ardour-session.sh"
#   ardour_on_virtual_display "$0" "$@"        # installs what it needs, re-runs on a display of its own
#   ardour_make_work my-check                  # the work folder; removed on success unless kept
#   ardour_private_home
#   ardour_install_bundle "$bundle"
#   ardour_make_session "$ardour_work/session"
#   ardour_write_config Silence
#   ardour_start_openbox                       # or these five in one: ardour_set_up "$bundle" Silence
#   ardour_start "$ardour_work/run1" "$ardour_work/session/$ardour_session"
#   ardour_show_mixer; ardour_open_editor; ardour_editor_click 450 22; ardour_close_editor
#
# Everything Ardour reads or writes lives in the work folder (HOME, XDG folders, plug-in cache,
# sessions), on a virtual X server of its own (tests/x11/with-xvfb.sh) with openbox, the dummy
# audio backend running in real time, and the main window at a fixed place and size, so that the
# places clicked below are where the script expects them. The places were measured on Ardour 7.3
# (Debian 12) at the default theme and font size.
#
# Settings a script may change before calling the functions (defaults in brackets):
#   ardour_session [larimen]  ardour_track [Voice]  ardour_keep [0]
#   ardour_main_x ardour_main_y ardour_main_w ardour_main_h [0 20 1400 900]
#   ardour_editor_place ["1015 0"]  ardour_scripting_place ["1275 690"]: where the plug-in's and the
#   scripting window are moved to, out of the way of the mixer strip and the Audio/MIDI dialog.
# Failures of the driving itself (a window that does not come up, a click that does nothing) end
# the script with status 2 through ardour_fail, keeping the work folder and a picture of the
# screen; a script's own findings are its business.

ardour_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ardour_session=${ardour_session:-larimen}
ardour_track=${ardour_track:-Voice}
ardour_keep=${ardour_keep:-0}
ardour_main_x=${ardour_main_x:-0} ardour_main_y=${ardour_main_y:-20}
ardour_main_w=${ardour_main_w:-1400} ardour_main_h=${ardour_main_h:-900}
ardour_editor_place=${ardour_editor_place:-"1015 0"}
ardour_scripting_place=${ardour_scripting_place:-"1275 690"}
ardour_plugin_name=
ardour_work=
ardour_pid=
ardour_status=
ardour_run_dir=
ardour_openbox_pid=
ardour_shots=0

# The plug-in's editor is the bottom 350 rows of its window: the host puts a toolbar above it.
ardour_editor_height=350

#==============================================================================
# Set-up

# Installs Ardour and the tools the functions use, then runs the calling script again on a virtual
# X server of its own (once: the variable marks the second run). Extra packages may follow "--".
ardour_on_virtual_display() { # script [args...] [-- packages...]
    [ -n "${LARIMEN_ARDOUR_ON_VIRTUAL_DISPLAY:-}" ] && return 0
    local script=$1; shift
    local args=() packages=(ardour openbox xvfb xdotool x11-utils imagemagick python3)
    while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
    [ $# -gt 0 ] && { shift; packages+=("$@"); }
    "$ardour_root/scripts/install-deps.sh" "${packages[@]}"
    LARIMEN_ARDOUR_ON_VIRTUAL_DISPLAY=1 exec "$ardour_root/tests/x11/with-xvfb.sh" "$script" "${args[@]}"
}

# Checks that a VST3 bundle holds its Linux module; ends the script (2) if not.
ardour_check_bundle() { # bundle
    local bundle=${1%/}
    if [ ! -f "$bundle/Contents/x86_64-linux/$(basename "$bundle" .vst3).so" ]; then
        echo "no VST3 bundle at $bundle" >&2
        exit 2
    fi
}

# Makes the work folder and arranges that Ardour and openbox are stopped on exit, whatever the
# cause. The folder is kept when the script fails (any status but 0) or ardour_keep is 1.
ardour_make_work() { # name
    ardour_work=$(mktemp -d "/tmp/$1.XXXXXX")
    trap ardour_cleanup EXIT
    set -E
    trap 'echo "line $LINENO failed: $BASH_COMMAND" >&2' ERR
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

ardour_cleanup() {
    local rc=$?
    ardour_stop 5
    ardour_stop_pid "$ardour_openbox_pid" 2
    if [ "$ardour_keep" = 1 ] || [ "$rc" -ne 0 ]; then
        echo "work folder kept: $ardour_work" >&2
    else
        rm -rf "$ardour_work"
    fi
    exit "$rc"
}

# Stops one process this script started: SIGTERM, then SIGKILL after the given seconds.
ardour_stop_pid() { # pid seconds [process-group]
    local pid=$1 target=$1
    [ -n "$pid" ] || return 0
    [ "${3:-}" = group ] && target=-$pid
    kill -TERM -- "$target" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    for _ in $(seq 1 $(($2 * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "$target" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# A HOME and XDG folders inside the work folder, so that the user's Ardour configuration and
# plug-in cache are neither read nor changed.
ardour_private_home() {
    export HOME="$ardour_work/home" XDG_CONFIG_HOME="$ardour_work/config"
    export XDG_CACHE_HOME="$ardour_work/cache" XDG_DATA_HOME="$ardour_work/data"
    mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
}

# Copies the bundle into the private ~/.vst3 and lets Ardour's scanner add it to the plug-in cache.
# Ardour trusts its cache only when it is at least a second newer than the bundle's module, so the
# copy is dated into the past.
ardour_install_bundle() { # bundle
    local bundle=${1%/} lib installed
    ardour_plugin_name=$(basename "$bundle" .vst3)
    installed="$HOME/.vst3/$(basename "$bundle")"
    cp -a "$bundle" "$installed"
    find "$installed" -exec touch -d '-1 minute' {} +
    lib=$(ardour_library_folder)
    LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        "$lib/ardour-vst3-scanner" -q -f "$installed" >"$ardour_work/scan.log" 2>&1 \
        || { cat "$ardour_work/scan.log" >&2; echo "ardour-vst3-scanner failed on the bundle" >&2; exit 2; }
}

# dpkg's whole list is read: a grep that stopped at the first match could end dpkg by SIGPIPE,
# which pipefail reports as a failure (and the ERR trap as a failed line).
ardour_library_folder() { dirname "$(dpkg -L ardour | grep '/ardour-vst3-scanner$' | sed -n 1p)"; }

ardour_lua_quote() { local s=${1//\\/\\\\}; printf '"%s"' "${s//\"/\\\"}"; }
ardour_xml_quote() { local s=${1//&/&amp;}; s=${s//\"/&quot;}; s=${s//</&lt;}; printf '%s' "${s//>/&gt;}"; }

# Makes a session with one audio track holding the plug-in, without the GUI (ardour7-lua). The
# session folder's name is the session's name, or Ardour asks for a session at start. With
# "monitor-input" the track plays its input whether or not the transport rolls (the dummy
# backend's test signal); otherwise it plays its regions while rolling. Given a dummy input
# device, the session is made on it: Ardour keeps the device the session was made with in the
# session (its engine hints), so it names the same signal as the configuration does.
ardour_make_session() { # folder [input-channels (2)] [monitor-input|monitor-auto] [dummy-input-device]
    local folder=$1 inputs=${2:-2} monitoring=${3:-monitor-auto} device=${4:-} choose_device=''
    local dir="$folder/$ardour_session"
    mkdir -p "$folder"
    if [ -n "$device" ]; then
        choose_device="assert(backend:set_device_name($(ardour_lua_quote "$device")) == 0, \"could not choose the dummy input device\")"
    fi
    cat >"$ardour_work/make-session.lua" <<EOF
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy backend")
$choose_device
local s = create_session($(ardour_lua_quote "$dir"), "$ardour_session", 48000)
assert(s, "could not create the session")
local tracks = s:new_audio_track($inputs, 2, nil, 1, "$ardour_track", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local t = tracks:front()
local p = ARDOUR.LuaAPI.new_plugin(s, $(ardour_lua_quote "$ardour_plugin_name"), ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "Ardour does not know the plug-in")
assert(t:add_processor_by_index(p, 0, nil, true) == 0, "could not add the plug-in")
s:save_state("", false, false, false, false, false)
close_session()
print("session made")
EOF
    ardour7-lua "$ardour_work/make-session.lua" >"$ardour_work/make-session.log" 2>&1 </dev/null || true
    if ! grep -q '^session made' "$ardour_work/make-session.log"; then
        grep -v '^\[INFO\]' "$ardour_work/make-session.log" >&2 || true
        echo "could not make the session" >&2
        exit 2
    fi
    # The monitoring choice set from Lua before the engine runs is not what the session keeps; the
    # saved track's monitor control is set instead (1: input).
    if [ "$monitoring" = monitor-input ]; then
        sed -i 's/\(<Controllable name="monitor" [^>]*value="\)0"/\11"/' "$dir/$ardour_session.ardour"
        grep -q '<Controllable name="monitor" [^>]*value="1"' "$dir/$ardour_session.ardour" \
            || { echo "could not set the track to monitor its input" >&2; exit 2; }
    fi
}

# A configuration that skips the first-run wizard and starts the dummy backend at once with the
# given input signal and buffer size, keeps rolling past the session's end, and puts the main
# window at its fixed place showing the mixer. Written as a template; ardour_start copies it
# afresh for every start, so nothing one run changes reaches the next.
ardour_write_config() { # dummy-input-device [buffer-size (1024)]
    local device=$1 buffer=${2:-1024}
    local template="$ardour_work/config-template/ardour7"
    mkdir -p "$template"
    : >"$template/.a7"
    cat >"$template/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="stop-at-session-end" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="$(ardour_xml_quote "$device")" input-device="" output-device="" sample-rate="48000" buffer-size="$buffer" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF
    cat >"$template/instant.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<instant>
  <Main x="$ardour_main_x" y="$ardour_main_y" w="$ardour_main_w" h="$ardour_main_h" current-tab="mixer"/>
</instant>
EOF
}

ardour_start_openbox() {
    openbox >"$ardour_work/openbox.log" 2>&1 &
    ardour_openbox_pid=$!
    for _ in $(seq 1 100); do
        # Ours, not another window manager's: openbox ends at once when the display has one.
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && sleep 0.5 \
            && kill -0 "$ardour_openbox_pid" 2>/dev/null && return 0
        kill -0 "$ardour_openbox_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$ardour_work/openbox.log" >&2
    echo "openbox did not start" >&2
    exit 2
}

# The whole set-up of a script whose runs all start from one session: a private HOME, the bundle
# installed, the session made in the work folder's "session" on the dummy input device (the other
# arguments are ardour_make_session's), the configuration on the same device, and openbox.
ardour_set_up() { # bundle dummy-input-device [input-channels (2)] [monitor-input|monitor-auto]
    ardour_private_home
    ardour_install_bundle "$1"
    ardour_make_session "$ardour_work/session" "${3:-2}" "${4:-monitor-auto}" "$2"
    ardour_write_config "$2"
    ardour_start_openbox
}

#==============================================================================
# Ardour itself

# Starts Ardour on a session (its .ardour file, or its folder) with the configuration template,
# logging into the run folder, and waits until the main window stays up. Returns 1 when Ardour
# ended meanwhile (its status is then in ardour_status).
ardour_start() { # run-folder session
    local session=$2 main=
    ardour_run_dir=$1
    [ -d "$session" ] && session="$session/$ardour_session.ardour"
    mkdir -p "$ardour_run_dir"
    rm -rf "$XDG_CONFIG_HOME/ardour7"
    cp -a "$ardour_work/config-template/ardour7" "$XDG_CONFIG_HOME/ardour7"
    ardour_status=
    setsid ardour -n -a "$session" >>"$ardour_run_dir/ardour.log" 2>&1 </dev/null &
    ardour_pid=$!
    # The main window comes and goes while the session loads; wait until it stays.
    for _ in 1 2 3 4 5 6; do
        ardour_wait_for 120 ardour_main_shown || break
        sleep 2
        main=$(ardour_main_window)
        [ -n "$main" ] && break
    done
    if [ -z "$main" ]; then
        ardour_alive || { ardour_reap; return 1; }
        ardour_fail "Ardour's main window did not come up"
    fi
    ardour_activate "$main"
}

# Starts Ardour as ardour_start does, on a fresh copy of a session folder (by default the one
# ardour_set_up made) in a fresh run folder, so that nothing an earlier run saved reaches this one.
ardour_start_copy() { # run-folder [session-folder]
    rm -rf "$1"
    mkdir -p "$1"
    cp -a "${2:-$ardour_work/session/$ardour_session}" "$1/$ardour_session"
    ardour_start "$1" "$1/$ardour_session"
}

ardour_alive() {
    local state
    [ -n "$ardour_pid" ] || return 1
    state=$(ps -o stat= -p "$ardour_pid" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}

# Collects the status of an Ardour that has ended, as "status" or "status (SIGxxx)".
ardour_reap() {
    local status=0
    [ -n "$ardour_pid" ] || return 0
    wait "$ardour_pid" 2>/dev/null || status=$?
    [ "$status" -gt 128 ] && status="$status (SIG$(kill -l $((status - 128))))"
    ardour_status=$status
    ardour_pid=
    ardour_trace_stop
}

# Ends Ardour without asking it (its whole process group: it starts helpers).
ardour_stop() { # [seconds before SIGKILL (5)]
    if [ -n "$ardour_pid" ]; then
        ardour_stop_pid "$ardour_pid" "${1:-5}" group
        ardour_pid=
    fi
    ardour_trace_stop
}

# Waits until Ardour has ended by itself; returns 1 if it is still running after the seconds.
ardour_wait_for_exit() { # seconds
    for _ in $(seq 1 $(($1 * 10))); do
        ardour_alive || { ardour_reap; return 0; }
        sleep 0.1
    done
    return 1
}

# Quits as a user does with Ctrl+Q; when Ardour asks about unsaved changes, answers "Just quit", so
# that nothing is saved again. Sets ardour_quit_answer to "asked" or "not asked"; returns 1 if
# Ardour did not end within 30 s.
# shellcheck disable=SC2034 # read by the calling script
ardour_quit_answer=
ardour_quit_without_saving() {
    local d='' g
    ardour_quit_answer="not asked"
    ardour_activate "$(ardour_main_window)"
    xdotool key ctrl+q
    for _ in $(seq 1 50); do
        d=$(ardour_window '^Unsaved Session$' --onlyvisible)
        [ -n "$d" ] && break
        ardour_alive || break
        sleep 0.1
    done
    if [ -n "$d" ]; then
        # shellcheck disable=SC2034
        ardour_quit_answer=asked
        ardour_shot unsaved-session-dialog
        g=($(ardour_geometry "$d"))
        # The dialog's buttons: "Don't quit", "Just quit", "Save and quit".
        ardour_activate "$d"
        ardour_click_at "$((g[0] + 160))" "$((g[1] + 126))"
    fi
    ardour_wait_for_exit 30
}

# Lines of Ardour's log of the current run that report errors, crashes or X errors.
ardour_log_trouble() {
    grep -E -i "error|critical|crash|segmentation|abort|assert|failed|X Window System|BadWindow" \
        "$ardour_run_dir/ardour.log" | grep -v -E '^\[INFO\]|Ardour: \[INFO\]' || true
}

# A failure of the driving, not of what is checked: a picture of the screen, a message, status 2.
ardour_fail() { # message
    ardour_shot harness-failure
    echo "${ardour_run_dir:+$(basename "$ardour_run_dir"): }$1 (see $ardour_work)" >&2
    if ! ardour_alive && [ -n "$ardour_pid" ]; then
        ardour_reap
        echo "Ardour had ended (status $ardour_status); the end of its log:" >&2
        tail -n 15 "$ardour_run_dir/ardour.log" | sed 's/^/    /' >&2
    fi
    exit 2
}

#==============================================================================
# Windows, the pointer and the keyboard

# Prints x y width height map-state of a window's inside, or nothing when it is gone.
ardour_geometry() { # window-id
    [ -n "$1" ] || return 1   # with no id, xwininfo would wait for a click on a window
    timeout 10 xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } /Map State:/ { m = $3 }
        END { if (m != "") print x, y, w, h, m }'
}

# The first window whose name matches the extended regular expression, or nothing.
ardour_window() { # regex [--onlyvisible]
    # shellcheck disable=SC2086 # the option, or no word at all
    xdotool search ${2:-} --name "$1" 2>/dev/null | head -n1 || true
}

ardour_session_regex() { printf '%s' "$ardour_session" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }

# Ardour's windows are named after the session, with "*" in front while it has unsaved changes.
ardour_main_window() { ardour_window "^\\*?$(ardour_session_regex) - Ardour\$" --onlyvisible; }
ardour_main_shown() { [ -n "$(ardour_main_window)" ]; }

# Waits until the command succeeds, or Ardour is gone (1); tries it a last time after the seconds.
ardour_wait_for() { # seconds command...
    local tenths=$(($1 * 10)); shift
    for _ in $(seq 1 "$tenths"); do
        "$@" && return 0
        ardour_alive || return 1
        sleep 0.1
    done
    "$@"
}

ardour_activate() { timeout 10 xdotool windowactivate --sync "$1" 2>/dev/null || true; }
ardour_click_at() { xdotool mousemove "$1" "$2"; sleep 0.15; xdotool click 1; }
# The pointer parked on the empty screen below the main window, where it hovers over nothing.
ardour_park_pointer() { xdotool mousemove 200 1150; }

# A picture of the whole screen in the run folder (or the work folder), numbered in order.
ardour_shot() { # name
    ardour_shots=$((ardour_shots + 1))
    import -window root "${ardour_run_dir:-$ardour_work}/shot-$(date +%H%M%S)-$(printf '%03d' "$ardour_shots")-$1.png" 2>/dev/null || true
}

# Clicks an item of the main window's "Window" menu, given where it lies in the opened menu
# (relative to the main window's inside).
ardour_window_menu() { # x y
    local g
    g=($(ardour_geometry "$(ardour_main_window)")) || ardour_fail "no main window for its menu"
    ardour_activate "$(ardour_main_window)"
    ardour_click_at "$((g[0] + 299))" "$((g[1] + 11))"
    sleep 0.8
    ardour_click_at "$((g[0] + $1))" "$((g[1] + $2))"
}

# Alt+M shows the mixer in the main window.
ardour_show_mixer() {
    ardour_activate "$(ardour_main_window)"
    xdotool mousemove "$((ardour_main_x + 700))" "$((ardour_main_y + 500))" key alt+m
    sleep 2
}

#==============================================================================
# Which of the plug-in's functions the host calls

# Attaches gdb to the running Ardour and logs one line "hit <function>" per call of each given
# function of the plug-in (C++ names, as in its symbol table), followed by a line "at <seconds
# since the epoch>", so that a script can see whether and when a host action reached the plug-in
# (a preparation, for instance). Only rarely called functions:
# each call stops Ardour for a moment. A crash is logged ("Program received signal") with the
# crashing thread's stack. Returns 1 when gdb could not attach (not installed, or ptrace not
# allowed); a script can go on without.
ardour_trace_pid=
ardour_trace_log=
ardour_trace_functions() { # function...
    local commands="$ardour_run_dir/trace.gdb" f
    ardour_trace_log="$ardour_run_dir/trace.log"
    command -v gdb >/dev/null || return 1
    {
        echo 'set pagination off'
        echo 'set breakpoint pending on'
        echo 'set print thread-events off'
        echo 'handle all nostop noprint pass'
        echo 'handle SIGSEGV SIGABRT SIGBUS SIGILL SIGFPE stop print'
        for f in "$@"; do
            printf 'break %s\ncommands\nsilent\nprintf "hit %s\\n"\npython print("at %%.3f" %% __import__("time").time())\ncontinue\nend\n' "$f" "$f"
        done
        echo 'continue'
        # Reached when Ardour has ended (no stack then) or a signal has stopped it.
        echo 'bt 30'
    } >"$commands"
    : >"$ardour_trace_log"
    gdb -p "$ardour_pid" -batch -x "$commands" >>"$ardour_trace_log" 2>&1 </dev/null &
    ardour_trace_pid=$!
    # Attached once gdb has set the breakpoints and Ardour runs on.
    for _ in $(seq 1 300); do
        grep -q '^Breakpoint 1 at' "$ardour_trace_log" 2>/dev/null && { sleep 1; return 0; }
        kill -0 "$ardour_trace_pid" 2>/dev/null || break
        sleep 0.1
    done
    ardour_stop_pid "$ardour_trace_pid" 2
    ardour_trace_pid=
    return 1
}

# How many calls of the function the trace has seen so far (0 without a trace).
ardour_trace_hits() { # function
    if [ -z "$ardour_trace_log" ] || [ ! -e "$ardour_trace_log" ]; then echo 0; return; fi
    grep -c -x -F "hit $1" "$ardour_trace_log" || true
}

# Ends the trace once Ardour has ended (gdb then ends by itself). A gdb stopped while Ardour runs
# would leave its breakpoints behind, and the next call of a traced function would end Ardour: so
# Ardour is ended first (ardour_stop, ardour_reap and ardour_quit_without_saving call this).
ardour_trace_stop() {
    [ -n "$ardour_trace_pid" ] || return 0
    if ! ardour_alive; then
        for _ in $(seq 1 50); do
            kill -0 "$ardour_trace_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    ardour_stop_pid "$ardour_trace_pid" 2
    ardour_trace_pid=
}

#==============================================================================
# The plug-in's editor

ardour_editor_window() { ardour_window "^$ardour_track: $ardour_plugin_name"; }
ardour_editor_mapped() { local w; w=$(ardour_editor_window); [ -n "$w" ] && [[ $(ardour_geometry "$w") == *IsViewable ]]; }
ardour_editor_unmapped() { local w; w=$(ardour_editor_window); [ -z "$w" ] || [[ $(ardour_geometry "$w") != *IsViewable ]]; }

# The functions below that open, click in and close the editor end the script through ardour_fail
# when the driving fails. Their ardour_try_ forms return 1 instead, with what went wrong in
# ardour_failure, for a script to which Ardour ending on the way is a finding, not a failure of
# the driving: ardour_alive then tells the two apart.
ardour_failure=

# Opens the editor with a double-click on the plug-in in the mixer strip's processor box (the
# mixer must be showing), and moves its window to ardour_editor_place. A double-click that a busy
# Ardour took for two clicks opens nothing: it is tried again.
ardour_try_open_editor() {
    local g
    ardour_failure=
    g=($(ardour_geometry "$(ardour_main_window)")) || { ardour_failure="no main window"; return 1; }
    for _ in 1 2 3 4; do
        ardour_activate "$(ardour_main_window)"
        xdotool mousemove "$((g[0] + 336))" "$((g[1] + 206))" click --repeat 2 --delay 80 1
        ardour_wait_for 5 ardour_editor_mapped && break
        ardour_alive || { ardour_failure="Ardour ended while the editor opened"; return 1; }
    done
    ardour_editor_mapped || { ardour_failure="the editor's window did not open"; return 1; }
    # shellcheck disable=SC2086
    xdotool windowmove "$(ardour_editor_window)" $ardour_editor_place \
        || { ardour_failure="the editor's window vanished"; return 1; }
    sleep 1
    ardour_park_pointer
    return 0
}
ardour_open_editor() { ardour_try_open_editor || ardour_fail "$ardour_failure"; }

# Closes the editor's window as a user does: the close button that openbox draws at the right end
# of the title bar (the window manager sends WM_DELETE_WINDOW; Ardour hides the window).
ardour_try_close_editor() {
    local e eg ext_r ext_t
    ardour_failure=
    e=$(ardour_editor_window)
    eg=($(ardour_geometry "$e")) || { ardour_failure="no editor window to close"; return 1; }
    read -r _ ext_r ext_t _ < <(xprop -id "$e" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //; s/,//gp') \
        || { ardour_failure="the editor's window has no frame"; return 1; }
    ardour_click_at "$((eg[0] + eg[2] + ext_r - 11))" "$((eg[1] - ext_t / 2))"
    ardour_park_pointer
    ardour_wait_for 10 ardour_editor_unmapped \
        || { ardour_failure="the close button did not close the editor's window"; return 1; }
}
ardour_close_editor() { ardour_try_close_editor || ardour_fail "$ardour_failure"; }

# Prints the screen position of the editor's top left corner.
ardour_editor_origin() {
    local eg
    # A busy X server now and then leaves one query of a window that is there unanswered.
    for _ in 1 2 3; do
        # shellcheck disable=SC2207
        eg=($(ardour_geometry "$(ardour_editor_window)")) && [ ${#eg[@]} = 5 ] && break
        eg=()
        sleep 0.5
    done
    [ ${#eg[@]} = 5 ] || return 1
    echo "${eg[0]} $((eg[1] + eg[3] - ardour_editor_height))"
}

# Clicks at a place of the editor (editor coordinates), then parks the pointer so that no hover
# highlight stays in later pictures.
ardour_try_editor_click() { # x y
    local o
    ardour_failure=
    o=($(ardour_editor_origin)) || { ardour_failure="no editor to click in"; return 1; }
    ardour_activate "$(ardour_editor_window)"
    ardour_click_at "$((o[0] + $1))" "$((o[1] + $2))"
    sleep 0.2
    ardour_park_pointer
    return 0
}
ardour_editor_click() { ardour_try_editor_click "$@" || ardour_fail "$ardour_failure"; }

# A picture of a part of the editor (editor coordinates; default the whole editor).
ardour_editor_picture() { # file [x y width height]
    local o
    o=($(ardour_editor_origin)) || return 1
    import -window root -crop "${4:-900}x${5:-$ardour_editor_height}+$((o[0] + ${2:-0}))+$((o[1] + ${3:-0}))" "$1" 2>/dev/null
}

# Whether two pictures are the same, but for a few pixels.
ardour_pictures_match() { # a b [pixels that may differ (20)]
    local differing
    differing=$(compare -metric AE "$1" "$2" null: 2>&1 >/dev/null) || true
    [[ $differing =~ ^[0-9]+$ ]] && [ "$differing" -le "${3:-20}" ]
}

#==============================================================================
# Ardour's Lua scripting window

ardour_scripting_window() { ardour_window "^\\*?$(ardour_session_regex) - Lua - Ardour\$" --onlyvisible; }
ardour_scripting_shown() { [ -n "$(ardour_scripting_window)" ]; }

# Opens Window > Scripting and moves it to ardour_scripting_place.
ardour_open_scripting() {
    ardour_scripting_shown && return 0
    ardour_window_menu 321 422
    ardour_wait_for 10 ardour_scripting_shown || ardour_fail "the scripting window did not open"
    # shellcheck disable=SC2086
    xdotool windowmove "$(ardour_scripting_window)" $ardour_scripting_place
    sleep 0.5
}

# Runs Lua in Ardour's GUI (the script is read from standard input) and prints what it wrote with
# put(...) (one tab-separated line per call). The scripting window runs what its text holds when
# "Run" is pressed; the script only loads a file, as the window's sandbox has no dofile, and the
# file writes its output into another file, renamed into place once complete. Returns 1 when the
# Lua failed (its error is printed) or did not finish within 20 s.
ardour_lua() {
    local w g body script out
    body=$(cat)
    # Named uniquely, as a call made in a command substitution cannot count the calls.
    mkdir -p "$ardour_work/lua"
    script=$(mktemp -p "$ardour_work/lua" --suffix=.lua "$(date +%H%M%S)-XXXX")
    out="${script%.lua}.out"
    cat >"$script" <<EOF
local out = io.open($(ardour_lua_quote "$out.part"), "w")
local function put(...)
  local n = select("#", ...)
  for i = 1, n do out:write(tostring((select(i, ...))), i < n and "\t" or "") end
  out:write("\n")
end
local ok, err = pcall(function()
$body
end)
if not ok then out:write("lua error: ", tostring(err), "\n") end
out:close()
os.rename($(ardour_lua_quote "$out.part"), $(ardour_lua_quote "$out"))
EOF
    ardour_open_scripting
    w=$(ardour_scripting_window)
    g=($(ardour_geometry "$w")) || ardour_fail "no scripting window"
    ardour_activate "$w"
    # The text area fills the window's top; "Run" sits at the left of the row of buttons below it.
    ardour_click_at "$((g[0] + 300))" "$((g[1] + 100))"
    xdotool key ctrl+a
    xdotool type --delay 4 "load(ARDOUR.LuaAPI.file_get_contents($(ardour_lua_quote "$script")))()"
    ardour_click_at "$((g[0] + 18))" "$((g[1] + 347))"
    ardour_park_pointer
    for _ in $(seq 1 200); do
        [ -e "$out" ] && break
        ardour_alive || ardour_fail "Ardour ended while running Lua"
        sleep 0.1
    done
    [ -e "$out" ] || { echo "Lua did not finish: $script" >&2; return 1; }
    cat "$out"
    ! grep -q '^lua error: ' "$out"
}

# Prints the plug-in's parameters as Ardour holds them, one line each: "param", index, name, the
# plug-in's value and the value of Ardour's automation control (both normalised, 0..1). Ardour
# lists only the automatable parameters (and the wrapper's bypass). A first line says whether the
# transport rolls, and at which sample, and the engine's block size.
ardour_read_parameters() {
    ardour_lua <<EOF
local proc = Session:route_by_name($(ardour_lua_quote "$ardour_track")):nth_plugin(0)
local insert = proc:to_insert()
local plugin = insert:plugin(0)
put("transport", tostring(Session:transport_rolling()), Session:transport_sample(), Session:get_block_size())
for i = 0, plugin:parameter_count() - 1 do
  put("param", i, plugin:parameter_label(i),
      string.format("%.9g", ARDOUR.LuaAPI.get_plugin_insert_param(insert, i, false)),
      string.format("%.9g", ARDOUR.LuaAPI.get_processor_param(proc, i, false)))
end
EOF
}

# Saves a snapshot of the session under another name, without switching to it (the session file
# itself is untouched): the plug-in's state chunk in it shows what the plug-in holds now.
ardour_save_snapshot() { # name
    ardour_lua <<EOF >/dev/null
assert(Session:save_state($(ardour_lua_quote "$1"), false, false, false, false, false) == 0, "save_state failed")
EOF
}

ardour_transport_rolling() {
    ardour_lua <<<'put(tostring(Session:transport_rolling()))' | grep -qx true
}

# The space bar in the main window starts and stops the transport.
ardour_toggle_transport() {
    ardour_activate "$(ardour_main_window)"
    xdotool mousemove "$((ardour_main_x + 700))" "$((ardour_main_y + 500))" key space
    sleep 1
    ardour_park_pointer
}

ardour_roll() {
    ardour_transport_rolling && return 0
    ardour_toggle_transport
    ardour_wait_for 5 ardour_transport_rolling || ardour_fail "the transport did not start"
}

# Whether the transport rolls, seen as a user sees it and with no scripting window opened: the
# clock to the right of the main clock in the toolbar changes only while rolling. Two pictures of
# it, 0.6 s apart, in the run folder (or the work folder).
ardour_clock_moves() {
    local main g a b picture="${ardour_run_dir:-$ardour_work}/clock"
    main=$(ardour_geometry "$(ardour_main_window)") || return 1
    read -r -a g <<<"$main"
    import -window root -crop "160x24+$((g[0] + 658))+$((g[1] + 31))" "$picture-a.png" 2>/dev/null || return 1
    sleep 0.6
    import -window root -crop "160x24+$((g[0] + 658))+$((g[1] + 31))" "$picture-b.png" 2>/dev/null || return 1
    a=$(md5sum <"$picture-a.png") b=$(md5sum <"$picture-b.png")
    [ "$a" != "$b" ]
}

#==============================================================================
# Window > Audio/MIDI Setup

ardour_engine_dialog() { ardour_window '^Audio/MIDI Setup$' --onlyvisible; }
ardour_engine_dialog_shown() { [ -n "$(ardour_engine_dialog)" ]; }

ardour_open_engine_dialog() {
    if ! ardour_engine_dialog_shown; then
        ardour_window_menu 345 32
        ardour_wait_for 10 ardour_engine_dialog_shown || ardour_fail "Audio/MIDI Setup did not open"
    fi
    ardour_activate "$(ardour_engine_dialog)"
    sleep 0.5
}

ardour_close_engine_dialog() {
    ardour_engine_dialog_shown || return 0
    ardour_activate "$(ardour_engine_dialog)"
    xdotool key Escape
    sleep 0.5
}

ardour_block_size() { ardour_read_parameters | awk -F'\t' '$1 == "transport" { print $4 }'; }

# Chooses the buffer size next to the one in force in the dialog's list: "Up" for the smaller,
# "Down" for the larger. The engine runs on with it; Ardour prepares every plug-in again
# (measured: releaseResources, then prepareToPlay with the new size).
ardour_step_buffer_size() { # Up|Down
    local d
    ardour_open_engine_dialog
    d=($(ardour_geometry "$(ardour_engine_dialog)"))
    ardour_click_at "$((d[0] + 310))" "$((d[1] + 169))"
    sleep 0.8
    xdotool key "$1"
    sleep 0.3
    xdotool key Return
    sleep 2
    ardour_park_pointer
}

ardour_engine_running() {
    ardour_lua <<<'put(tostring(Session:engine():running()))' | grep -qx true
}

# Presses the dialog's "Stop" and then, once the engine has stopped, "Start" (the same button).
# Measured in Ardour 7.3 with the dummy backend and unchanged settings: no call reaches the
# plug-in (no setActive, setupProcessing or setProcessing; no releaseResources or prepareToPlay),
# and the transport rolls on once the engine runs again. Ardour itself now and then ends at the
# "Start" (SIGSEGV, a null pointer in its GUI's handler of the engine's start, right after it logs
# 'Failed to register port "MTC in"'), with or without the plug-in on the track. Returns 1 when
# Ardour has ended or the engine does not run again.
ardour_stop_and_start_engine() {
    local d
    ardour_open_engine_dialog
    d=($(ardour_geometry "$(ardour_engine_dialog)"))
    ardour_click_at "$((d[0] + 529))" "$((d[1] + 350))"
    sleep 2
    ardour_alive || return 1
    ardour_activate "$(ardour_engine_dialog)"
    ardour_click_at "$((d[0] + 529))" "$((d[1] + 350))"
    sleep 3
    ardour_park_pointer
    ardour_alive || return 1
    ardour_wait_for 10 ardour_engine_running
}

#==============================================================================
# What a saved session holds

# Prints what a saved session file holds of the track's first VST3 plug-in: three copies of every
# parameter, one line each as "copy<TAB>name<TAB>value". Ardour's automation controls
# ("control", normalised), Ardour's copy of the plug-in's values ("port", normalised, in the order
# of the controls) and the plug-in's own state chunk ("chunk": the state of a JUCE plug-in, the
# parameter ids with their plain values, every parameter, automatable or not).
ardour_saved_plugin_state() { # session-file
    python3 - "$1" "$ardour_track" <<'EOF'
import base64, struct, sys
import xml.etree.ElementTree as ET

session, track = sys.argv[1], sys.argv[2]
route = next(r for r in ET.parse(session).getroot().iter('Route') if r.get('name') == track)
insert = next(p for p in route.iter('Processor') if p.get('type') == 'vst3')
controls = insert.findall('Controllable')
for c in controls:
    print('control\t%s\t%s' % (c.get('name'), c.get('value')))
state = insert.find('vst3')
for c, port in zip(controls, state.findall('Port')):
    print('port\t%s\t%s' % (c.get('name'), port.get('value')))
chunk = base64.b64decode(state.find('chunk').text)
start = chunk.find(b'VC2!')   # JUCE's binary wrapping of an XML state: magic, size, text
if start >= 0:
    size = struct.unpack('<I', chunk[start + 4:start + 8])[0]
    xml = ET.fromstring(chunk[start + 8:start + 8 + size].rstrip(b'\0'))
    for p in xml.iter('PARAM'):
        print('chunk\t%s\t%s' % (p.get('id'), p.get('value')))
EOF
}
