#!/usr/bin/env bash
# Learn passes in Ardour 7, driven as a user drives them: a voice region plays on the track, "AUTO"
# is clicked in the plug-in's editor, and what the host then holds is read back through Ardour's
# Lua scripting window (the parameters Ardour lists: the automatable ones) and from the plug-in's
# state chunk in a session snapshot (every parameter, "MATCH" and "VoiceProfile" included). Three
# checks, each run on a fresh Ardour with a fresh copy of the session:
#
#   1  a profile chosen after the plug-in was prepared again (a buffer size change, and an engine
#      stop and start) redesigns the bands: "WOMAN", then "TENOR", each moves most of the 20 band
#      parameters, as it does with no preparation between (the second run measures that too);
#   2  a pass started with the editor closed and cut short by an engine stop and start, or by a
#      buffer size change, leaves "AUTO" off and every band exactly as before the pass; where the
#      plug-in was not prepared again (the engine restart, below), the pass goes on and is applied;
#   3  a session saved during a pass and reopened starts no pass and holds the bands from before
#      it; the script also shows which of Ardour's three stored copies of the parameters (its
#      automation controls, its copy of the plug-in's values, the plug-in's state chunk) the
#      reopened session plays, by reopening a copy in which the three differ;
#   4  a pass cancelled with a click on "AUTO" and the session saved with Ctrl+S at once, before
#      the plug-in's follower (every 50 ms) has put the band gains back, six times, Ctrl+S a little
#      before or after the click: every save holds the bands from before the pass in the plug-in's
#      state, and the session quit and reopened holds them in Ardour's reading too. The trace says
#      which saves took the state before the follower ended the pass.
#
# Whether a re-preparation reached the plug-in is read from a gdb trace of its releaseResources and
# prepareToPlay (the results say what it saw): a buffer size change does; in Ardour 7.3 with the
# dummy backend an engine stop and start does not, the plug-in only misses a few seconds of blocks.
#
# Ardour's set-up is that of scripts/ardour-session.sh (a virtual X server of its own, openbox,
# the dummy backend in real time, a private HOME). The voice is a generated minute of speech-like
# audio, imported once and laid end to end on the track. Not part of scripts/test.sh or CI: it
# needs Ardour, a window manager and gdb, and takes about 25 minutes for all checks twice.
#
#   scripts/ardour-learn-pass.sh [options] [BUNDLE]
#     BUNDLE           the .vst3 bundle to check (or LARIMEN_VST3_BUNDLE); default: the release
#                      bundle in build/
#     --checks LIST    which checks, for example "1 3" (default "1 2 3 4")
#     --runs R         runs of each check (default 2)
#     --keep           keep the work folder (logs, pictures, parameter readings) and say where
# Exits 0 when every check held in every run, 1 when one did not, 2 when the script could not drive
# Ardour, 3 when Ardour itself crashed in every attempt at a run (it does, now and then, when its
# engine is started again; such a run is made again, up to three times). The work folder is kept
# whenever the exit status is not 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arguments=("$@")

checks="1 2 3 4"
runs=2
keep=0
bundle="${LARIMEN_VST3_BUNDLE:-$root/build/plugin/LarimenDemo_artefacts/Release/VST3/Larimen Demo.vst3}"
while [ $# -gt 0 ]; do
    case $1 in
        --checks) checks=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) bundle=$1; shift ;;
    esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a positive number" >&2; exit 2; }
for c in $checks; do [[ $c =~ ^[1-4]$ ]] || { echo "--checks: 1, 2, 3 or 4" >&2; exit 2; }; done

. "$root/scripts/ardour-session.sh"
ardour_check_bundle "$bundle"
ardour_on_virtual_display "$0" "${arguments[@]}" -- python3-numpy gdb
ardour_keep=$keep
ardour_make_work ardour-learn-pass
results="$ardour_work/results.txt"
# Debian's Python, which has numpy (another python3 may come first on the PATH).
python=/usr/bin/python3

#==============================================================================
# The plug-in's editor (editor coordinates, from its 900 x 350 layout)

auto_button=(450 22)
declare -A profile_button=([MAN]="290 70" [WOMAN]="369 70" [TENOR]="449 70" [HIGH]="528 70")
# The wide "AUTO" button, which shows the progress of a pass in place of its name.
auto_area=(345 9 210 27)

say() { echo "$*" | tee -a "$results"; }

# Whether the "AUTO" button shows its name, as in the picture taken in the first run before any
# pass; the pictures are kept in the run folder.
auto_idle_picture=
auto_shows_idle() { # picture-name
    local picture="$ardour_run_dir/auto-$1.png"
    ardour_editor_picture "$picture" "${auto_area[@]}" || return 2
    ardour_pictures_match "$picture" "$auto_idle_picture" 60
}

click_profile() { # MAN|WOMAN|TENOR|HIGH
    # shellcheck disable=SC2086
    ardour_editor_click ${profile_button[$1]}
}

#==============================================================================
# Readings, in the run folder: NAME.params (Ardour's values) and NAME.state (a snapshot's copies)

record() { # name
    ardour_read_parameters >"$ardour_run_dir/$1.params" || ardour_fail "could not read the parameters ($1)"
}

record_state() { # name: what the plug-in itself holds, from its state chunk in a snapshot
    ardour_save_snapshot "reading-$1" || ardour_fail "could not save a snapshot ($1)"
    ardour_saved_plugin_state "$(dirname "$ardour_session_file")/reading-$1.ardour" >"$ardour_run_dir/$1.state"
}

# The tables and comparisons of readings. The plain values follow the plug-in's parameter ranges:
# band frequencies 20 Hz * 2^(10 n), band gains -24 dB + 48 dB * n.
values() { # command files...
    "$python" - "$@" <<'EOF'
import sys

def plain(name, n):
    n = float(n)
    if name.endswith('Freq'): return 20.0 * 2.0 ** (10.0 * n)
    if name.endswith('Gain'): return -24.0 + 48.0 * n
    ranges = {'TARGET': (-20, -3), 'RIDER': (0, 100), 'OUTPUT': (-20, 20), 'DeESSER': (0, 100), 'DeNOISER': (0, 100)}
    lo, hi = ranges.get(name, (0, 1))
    return lo + (hi - lo) * n

def params(path):
    """name -> (plug-in value, automation control value), both normalised, as Ardour printed them."""
    out = {}
    for line in open(path):
        f = line.rstrip('\n').split('\t')
        if f[0] == 'param':
            out[f[2]] = (f[3], f[4])
    return out

def state(path):
    """copy -> {name -> value}: 'control' and 'port' normalised by Ardour's names, 'chunk' plain by ids."""
    out = {'control': {}, 'port': {}, 'chunk': {}}
    for line in open(path):
        copy, name, value = line.rstrip('\n').split('\t')
        out[copy][name] = value
    return out

BANDS = [('EQ%d Freq' % b, 'EQ%d Gain' % b) for b in range(1, 11)]
NAMES = [n for pair in BANDS for n in pair]

def band_text(f, g):
    return '%9.2f Hz %+7.2f dB' % (f, g)

def show_params(path):
    p = params(path)
    split = [n for n in p if p[n][0] != p[n][1]]
    for fn, gn in BANDS:
        print('  %-5s %s' % (fn.split()[0], band_text(plain(fn, p[fn][0]), plain(gn, p[gn][0]))))
    print('  TARGET %.2f dB, RIDER %.1f %%, DeESSER %.1f %%, DeNOISER %.1f %%, ON %s' % tuple(
        [plain(n, p[n][0]) for n in ('TARGET', 'RIDER', 'DeESSER', 'DeNOISER')] + [p['ON'][0]]))
    if split:
        print('  (Ardour\'s control differs from its copy of the plug-in\'s value for: %s)' % ', '.join(split))

def compare(a, b, label_a, label_b):
    pa, pb = params(a), params(b)
    changed = [n for n in NAMES if pa[n][0] != pb[n][0]]
    print('  %-5s %-28s %-28s' % ('', label_a, label_b))
    for fn, gn in BANDS:
        mark = '' if fn not in changed and gn not in changed else '  <- ' + ', '.join(
            x.split()[1].lower() for x in (fn, gn) if x in changed)
        print('  %-5s %-28s %-28s%s' % (fn.split()[0], band_text(plain(fn, pa[fn][0]), plain(gn, pa[gn][0])),
                                       band_text(plain(fn, pb[fn][0]), plain(gn, pb[gn][0])), mark))
    print('  changed: %d of 20 band parameters' % len(changed))

def count_changed(a, b):
    pa, pb = params(a), params(b)
    print(sum(1 for n in NAMES if pa[n][0] != pb[n][0]))

def identical(a, b):
    pa, pb = params(a), params(b)
    sys.exit(0 if all(pa[n] == pb[n] for n in NAMES) else 1)

def chunk_bands(path):
    c = state(path)['chunk']
    return [(float(c[fn.replace(' ', '')]), float(c[gn.replace(' ', '')])) for fn, gn in BANDS]

def show_chunk(path):
    c = state(path)['chunk']
    print('  plug-in state: AUTO %s, MATCH %s, VoiceProfile %s, RIDER %s, TARGET %s' % tuple(
        c[k] for k in ('AUTO', 'MATCH', 'VoiceProfile', 'RIDER', 'TARGET')))

def chunk_matches_params(state_path, params_path):
    """The plug-in's own band values agree with Ardour's reading (to the precision of floats)."""
    p = params(params_path)
    for (fn, gn), (f, g) in zip(BANDS, chunk_bands(state_path)):
        if abs(plain(fn, p[fn][0]) / f - 1) > 1e-5 or abs(plain(gn, p[gn][0]) - g) > 1e-3:
            sys.exit(1)

def chunk_value(path, name):
    print(state(path)['chunk'][name])

def show_saved(path):
    """The three copies a saved session holds of every band, side by side."""
    s = state(path)
    print('  %-5s %-28s %-28s %-28s' % ('', 'automation control', 'Ardour\'s plug-in copy', 'plug-in state chunk'))
    for fn, gn in BANDS:
        cells = [band_text(plain(fn, s[k][fn]), plain(gn, s[k][gn])) for k in ('control', 'port')]
        cells.append(band_text(float(s['chunk'][fn.replace(' ', '')]), float(s['chunk'][gn.replace(' ', '')])))
        print('  %-5s %-28s %-28s %-28s' % (fn.split()[0], *cells))
    print('  chunk: AUTO %s, MATCH %s, VoiceProfile %s' % tuple(s['chunk'][k] for k in ('AUTO', 'MATCH', 'VoiceProfile')))

command = sys.argv[1]
if command == 'show': show_params(sys.argv[2])
elif command == 'compare': compare(*sys.argv[2:6])
elif command == 'count': count_changed(sys.argv[2], sys.argv[3])
elif command == 'identical': identical(sys.argv[2], sys.argv[3])
elif command == 'chunk': show_chunk(sys.argv[2])
elif command == 'chunk-matches': chunk_matches_params(sys.argv[2], sys.argv[3])
elif command == 'chunk-value': chunk_value(sys.argv[2], sys.argv[3])
elif command == 'saved': show_saved(sys.argv[2])
else: sys.exit('unknown command ' + command)
EOF
}

p() { echo "$ardour_run_dir/$1.params"; }
s() { echo "$ardour_run_dir/$1.state"; }

#==============================================================================
# The voice and the session

# A minute of speech-like audio, mono, 48 kHz: harmonic syllables of 0.3 s (f0 130-190 Hz, gliding a
# little; harmonics falling towards 4 kHz with some formant emphasis) with pauses of 0.3 s, every
# third one ending in a sibilant burst of high-passed noise, peaks at -12 dBFS, over a room noise
# floor of -50 dBFS. Seeded, so every run hears the same voice.
make_voice() { # file
    "$python" - "$1" <<'EOF'
import sys, wave
import numpy as np

path, rate, seconds = sys.argv[1], 48000, 60.0
rng = np.random.default_rng(7)
n = int(seconds * rate)
out = np.zeros(n)
syllable = pause = int(0.3 * rate)
envelope = np.sin(np.pi * np.arange(syllable) / syllable) ** 0.7
formants = [(500.0, 120.0), (1500.0, 200.0), (2500.0, 300.0)]
pos, index = 0, 0
while pos + syllable <= n:
    f0 = rng.uniform(130.0, 190.0)
    glide = np.linspace(f0, f0 * rng.uniform(0.9, 1.1), syllable)
    phase = 2 * np.pi * np.cumsum(glide) / rate
    voice = np.zeros(syllable)
    for h in range(1, int(4000.0 / f0) + 1):
        fh = h * f0
        weight = (1.0 / h) * (1 + sum(1.5 * np.exp(-((fh - fc) / bw) ** 2) for fc, bw in formants))
        weight *= max(0.0, 1 - fh / 4200.0)
        voice += weight * np.sin(h * phase + rng.uniform(0, 2 * np.pi))
    out[pos:pos + syllable] += voice * envelope
    if index % 3 == 2:
        length = int(0.12 * rate)
        burst = np.diff(rng.standard_normal(length + 2), 2)[:length]   # energy mostly above 4 kHz
        start = pos + syllable
        out[start:start + length] += 0.35 * burst * np.sin(np.pi * np.arange(length) / length)
    pos += syllable + pause
    index += 1
out *= 10 ** (-12 / 20) / np.max(np.abs(out))
out += 10 ** (-50 / 20) * rng.standard_normal(n)
pcm = np.clip(np.round(out * 32767), -32768, 32767).astype('<i2')
with wave.open(path, 'wb') as f:
    f.setnchannels(1)
    f.setsampwidth(2)
    f.setframerate(rate)
    f.writeframes(pcm.tobytes())
EOF
}

# The session every run copies: the plug-in on a mono track, and the voice imported with the GUI
# (File > Import's own code, through Lua) and laid end to end 30 times, half an hour.
make_voice_session() {
    local blank="$ardour_work/blank" voice="$ardour_work/voice.wav" files
    make_voice "$voice"
    ardour_make_session "$blank" 1
    ardour_start "$ardour_work/setup" "$blank/$ardour_session" || ardour_fail "Ardour ended while starting"
    ardour_lua <<EOF >"$ardour_work/setup/import.out" || ardour_fail "could not import the voice"
local files = C.StringVector()
files:push_back($(ardour_lua_quote "$voice"))
local track = Session:route_by_name($(ardour_lua_quote "$ardour_track")):to_track()
Editor:do_import(files, Editing.ImportDistinctFiles, Editing.ImportToTrack, ARDOUR.SrcQuality.SrcBest,
  ARDOUR.MidiTrackNameSource.SMFTrackName, ARDOUR.MidiTempoMapDisposition.SMFTempoIgnore,
  Temporal.timepos_t(0), ARDOUR.PluginInfo(), track, false)
-- The import leaves the file's whole-file region in the region list; a copy of it goes onto the
-- track, repeated.
local whole
for _, r in ARDOUR.RegionFactory.regions():iter() do
  if r:whole_file() and r:name() == "voice" then whole = r end
end
assert(whole, "no region of the imported file")
local playlist = track:playlist()
if playlist:region_list():size() == 0 then
  playlist:add_region(ARDOUR.RegionFactory.clone_region(whole, true, false), Temporal.timepos_t(0), 30, false)
end
put("regions", playlist:region_list():size(), whole:length():samples())
assert(Session:save_state("", false, false, false, false, false) == 0, "could not save")
EOF
    ardour_quit_without_saving || ardour_stop
    mkdir -p "$ardour_work/session"
    cp -a "$blank/$ardour_session" "$ardour_work/session/"
    files=$(grep -c '<Region name="voice\.' "$ardour_work/session/$ardour_session/$ardour_session.ardour" || true)
    [ "$files" -ge 30 ] || ardour_fail "the voice is not on the track"
    echo "voice session: $(cut -f2- "$ardour_work/setup/import.out") (regions, samples each)" >>"$results"
}

# A fresh Ardour on a fresh copy of a session (by default the voice session): mixer shown,
# scripting window open, editor open at its place. Sets ardour_session_file.
ardour_session_file=
start_run() { # run-name [session-folder to copy]
    local dir="$ardour_work/$1"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp -a "${2:-$ardour_work/session/$ardour_session}" "$dir/$ardour_session"
    open_run "$1" "$dir/$ardour_session/$ardour_session.ardour"
}

# The plug-in's functions whose calls show that Ardour prepared it again.
prepare_functions=(LarimenProcessor::releaseResources LarimenProcessor::prepareToPlay)
# Others a check traces as well.
more_traced=()

# Ardour on a session where it lies, with the run's readings and pictures in the run's folder,
# and a trace of the plug-in's preparations.
traced=no
open_run() { # run-name session-file
    local dir="$ardour_work/$1"
    mkdir -p "$dir"
    ardour_session_file=$2
    ardour_start "$dir" "$ardour_session_file" || ardour_fail "Ardour ended while starting (status $ardour_status)"
    traced=yes
    ardour_trace_functions "${prepare_functions[@]}" "${more_traced[@]}" || traced=no
    ardour_show_mixer
    ardour_open_scripting
    ardour_open_editor
    if [ -z "$auto_idle_picture" ]; then
        auto_idle_picture="$ardour_work/auto-idle.png"
        ardour_editor_picture "$auto_idle_picture" "${auto_area[@]}"
    fi
}

end_run() {
    local trouble
    trouble=$(ardour_log_trouble)
    [ -n "$trouble" ] && { say "  Ardour's log reports:"; echo "$trouble" | sed 's/^/    /' | tee -a "$results"; }
    if ardour_alive; then ardour_stop; else ardour_reap; say "  Ardour had ended (status $ardour_status)"; fi
    if grep -q 'Program received signal' "$ardour_trace_log" 2>/dev/null; then
        say "  gdb saw Ardour crash:"
        sed -n '/Program received signal/,$p' "$ardour_trace_log" | grep -E 'signal|^#' | head -12 | sed 's/^/    /' | tee -a "$results"
    fi
}

# Clicks "AUTO" (the editor must be open) and waits until the pass has begun: the button shows its
# progress. Returns 1 if it never did.
start_pass() { # picture-name
    ardour_editor_click "${auto_button[@]}"
    for _ in $(seq 1 10); do
        sleep 0.5
        auto_shows_idle "$1" || return 0
    done
    return 1
}

# Waits until a pass started with the editor open has been applied: the button shows "AUTO"
# again and Ardour holds "RIDER" at 50 %. A pass measures 20 s of voiced input.
wait_until_applied() { # reading-name
    local rider
    for _ in $(seq 1 120); do
        sleep 1
        ardour_alive || ardour_fail "Ardour ended during the first pass"
        auto_shows_idle "waiting" && break
    done
    auto_shows_idle "$1" || ardour_fail "the first pass did not end within 2 minutes"
    sleep 1
    record "$1"
    rider=$(awk -F'\t' '$3 == "RIDER" { print $4 }' "$(p "$1")")
    [ "$rider" = 0.5 ] || ardour_fail "the first pass ended without being applied (RIDER reads $rider)"
}

first_pass() { # reading-name
    ardour_roll
    start_pass first-pass || ardour_fail "a click on AUTO started no pass"
    wait_until_applied "$1"
    record_state "$1"
    say "  first pass applied; Ardour's reading:"
    values show "$(p "$1")" | tee -a "$results"
    values chunk "$(s "$1")" | tee -a "$results"
}

failures=0
crashes=0
verdict() { # passed|failed text
    if [ "$1" = passed ]; then say "  PASS: $2"; else say "  FAIL: $2"; failures=$((failures + 1)); fi
}

# Set when Ardour crashed in the current run, which then ends early and is made again. (A status
# would do, but a function called in a condition runs without errexit.)
run_crashed=0
crashed() { [ "$run_crashed" = 1 ]; }

# A re-preparation as a user makes it in Window > Audio/MIDI Setup, and what reached the plug-in
# (from the trace: releaseResources and prepareToPlay calls). Sets run_crashed when Ardour ended
# at it.
seen_prepared=unknown
reprepare() { # buffer|engine reading-name
    local released prepared before after
    released=$(ardour_trace_hits LarimenProcessor::releaseResources)
    prepared=$(ardour_trace_hits LarimenProcessor::prepareToPlay)
    case $1 in
        buffer)
            before=$(ardour_block_size)
            # From 1024 to 512 and back, so that the second change returns to the first size.
            if [ "$before" -ge 1024 ]; then ardour_step_buffer_size Up; else ardour_step_buffer_size Down; fi
            ardour_close_engine_dialog
            after=$(ardour_block_size)
            say "  buffer size changed in Audio/MIDI Setup: $before -> $after samples"
            [ "$before" != "$after" ] || ardour_fail "the buffer size did not change"
            ;;
        engine)
            if ! ardour_stop_and_start_engine; then
                ardour_alive && ardour_fail "the engine did not start again"
                sleep 2
                crashes=$((crashes + 1))
                run_crashed=1
                say "  Ardour ended when its engine was started again (its own crash; see the run's log)"
                return 0
            fi
            ardour_close_engine_dialog
            say "  engine stopped and started in Audio/MIDI Setup"
            ;;
    esac
    if [ "$traced" = yes ]; then
        released=$(($(ardour_trace_hits LarimenProcessor::releaseResources) - released))
        prepared=$(($(ardour_trace_hits LarimenProcessor::prepareToPlay) - prepared))
        say "  the plug-in saw: releaseResources $released time(s), prepareToPlay $prepared time(s)"
        seen_prepared=$prepared
    fi
    ardour_roll
    sleep 2
    record "$2"
}

#==============================================================================
# Check 1: a profile change after the plug-in was prepared again

# Clicks a profile and gives the pool time to redesign; sets "moved" to how many band parameters
# moved.
moved=0
profile_change() { # profile before-reading after-reading
    click_profile "$1"
    sleep 5
    record "$3"
    moved=$(values count "$(p "$2")" "$(p "$3")")
}

check_profiles_after() { # buffer|engine before-reading
    local moved_woman moved_tenor note
    seen_prepared=unknown
    reprepare "$1" "$1-prepared"
    crashed && return
    note=
    [ "$seen_prepared" = 0 ] && note=" (Ardour did not prepare the plug-in again: no re-preparation took place)"
    if values identical "$(p "$2")" "$(p "$1-prepared")"; then
        say "  the re-preparation left every band parameter as it was"
    else
        say "  the re-preparation changed band parameters:"
        values compare "$(p "$2")" "$(p "$1-prepared")" "before" "after re-preparation" | tee -a "$results"
    fi
    profile_change WOMAN "$1-prepared" "$1-woman"
    moved_woman=$moved
    record_state "$1-woman"
    profile_change TENOR "$1-woman" "$1-tenor"
    moved_tenor=$moved
    record_state "$1-tenor"
    say "  after the $1 re-preparation: WOMAN (VoiceProfile $(values chunk-value "$(s "$1-woman")" VoiceProfile)):"
    values compare "$(p "$1-prepared")" "$(p "$1-woman")" "before" "WOMAN" | tee -a "$results"
    say "  then TENOR (VoiceProfile $(values chunk-value "$(s "$1-tenor")" VoiceProfile)):"
    values compare "$(p "$1-woman")" "$(p "$1-tenor")" "WOMAN" "TENOR" | tee -a "$results"
    if [ "$moved_woman" -ge 10 ] && [ "$moved_tenor" -ge 10 ]; then
        verdict passed "after the $1 re-preparation WOMAN moved $moved_woman, TENOR $moved_tenor of 20 band parameters$note"
    else
        verdict failed "after the $1 re-preparation WOMAN moved $moved_woman, TENOR $moved_tenor of 20 band parameters$note"
    fi
}

check1() { # run
    local order last kind
    # The first run re-prepares by buffer size first, the second by the engine first, and the
    # second also measures profile changes with no re-preparation.
    if [ $(($1 % 2)) = 1 ]; then order="buffer engine"; else order="engine buffer"; fi
    say "check 1, run $1: profile changes after a re-preparation ($order)"
    start_run "check1-run$1"
    first_pass applied
    last=applied
    if [ $(($1 % 2)) = 0 ]; then
        local w
        profile_change WOMAN applied baseline-woman
        w=$moved
        profile_change TENOR baseline-woman baseline-tenor
        say "  with no re-preparation: WOMAN moved $w, TENOR $moved of 20 band parameters"
        profile_change MAN baseline-tenor baseline-man
        last=baseline-man
    fi
    for kind in $order; do
        check_profiles_after "$kind" "$last"
        crashed && break
        last=$kind-tenor
    done
    end_run
}

#==============================================================================
# Check 2: a pass cut short by a re-preparation, started with the editor closed

check2_cut() { # buffer|engine before-reading
    local tag=$1-cut before=$2 seconds=6 started t auto=on applied_after=''
    say "  second pass with the editor closed, cut short after $seconds s by the $1 re-preparation:"
    ardour_open_editor
    start_pass "$tag-started" || ardour_fail "a click on AUTO started no pass"
    started=$(date +%s.%N)
    ardour_close_editor
    sleep 2
    record "$tag-during"
    say "  during the pass Ardour reads:"
    values show "$(p "$tag-during")" | tee -a "$results"
    sleep "$(awk -v t0="$started" -v now="$(date +%s.%N)" -v s="$seconds" 'BEGIN { d = s - (now - t0); print (d > 0 ? d : 0) }')"
    seen_prepared=unknown
    reprepare "$1" "$tag-prepared"
    crashed && return
    # Longer than a pass: a pass that went on, or started again, would be applied meanwhile. Ardour
    # is read about every 2 s (a reading takes about 1 s) to see when.
    for t in $(seq 2 2 30); do
        sleep 1
        record "$tag-later-$t"
        if [ -z "$applied_after" ] && ! values identical "$(p "$tag-prepared")" "$(p "$tag-later-$t")"; then
            applied_after=$t
        fi
    done
    cp "$(p "$tag-later-30")" "$(p "$tag-later")"
    ardour_open_editor
    auto_shows_idle "$tag-after" && auto=off
    ardour_editor_picture "$ardour_run_dir/editor-$tag-after.png"
    ardour_close_editor
    record_state "$tag-after"
    say "  just after the re-preparation, and 30 s of playing later (AUTO button then: $auto):"
    values compare "$(p "$before")" "$(p "$tag-prepared")" "before the pass" "after re-preparation" | tee -a "$results"
    values compare "$(p "$before")" "$(p "$tag-later")" "before the pass" "30 s later" | tee -a "$results"
    values chunk "$(s "$tag-after")" | tee -a "$results"
    [ -n "$applied_after" ] && say "  the band parameters changed again $((applied_after - 2))-$applied_after s after the reading just after the re-preparation"
    if [ "$seen_prepared" = 0 ]; then
        # Nothing reached the plug-in but a few seconds without blocks: the pass is not dropped,
        # it goes on when the engine runs again and is applied as any other.
        # The first reading after the restart may already come after the pass was applied, so
        # what tells is that the bands differ from those before the pass: a pass of the same
        # voice never lands on exactly the same frequencies.
        if [ "$auto" = off ] && ! values identical "$(p "$before")" "$(p "$tag-later")" \
            && values chunk-matches "$(s "$tag-after")" "$(p "$tag-later")"; then
            verdict passed "$1 restart during the pass: Ardour did not prepare the plug-in again; the pass went on and was applied, AUTO off, the plug-in's state as Ardour reads it"
        else
            verdict failed "$1 restart during the pass: Ardour did not prepare the plug-in again, and the pass was not applied as it should (AUTO $auto)"
        fi
        return
    fi
    if [ "$auto" = off ] && values identical "$(p "$before")" "$(p "$tag-prepared")" \
        && values identical "$(p "$before")" "$(p "$tag-later")" \
        && values chunk-matches "$(s "$tag-after")" "$(p "$tag-later")"; then
        verdict passed "$1 re-preparation during the pass: AUTO off, every band as before the pass (Ardour and the plug-in's state)"
    else
        verdict failed "$1 re-preparation during the pass: AUTO $auto, bands not all as before the pass"
    fi
}

check2() { # run
    say "check 2, run $1: a pass cut short by an engine stop and start, and by a buffer size change"
    start_run "check2-run$1"
    first_pass applied
    ardour_close_editor
    check2_cut engine applied
    crashed || check2_cut buffer engine-cut-later
    end_run
}

#==============================================================================
# Check 3: a session saved during a pass, and reopened

# A copy of a saved session in which Ardour's three copies of two parameters differ: EQ2 Gain and
# OUTPUT. Ardour's automation control, its copy of the plug-in's value and the plug-in's state
# chunk each get a value of their own, so that the reopened session shows which copy wins. The
# chunk is edited in place, keeping its length, so that its sizes and offsets stay right.
make_disagreeing_copy() { # session-folder
    "$python" - "$1/$ardour_session.ardour" "$ardour_track" <<'EOF'
import base64, re, sys
import xml.etree.ElementTree as ET

path, track = sys.argv[1], sys.argv[2]
text = open(path, encoding='utf-8').read()
tree = ET.fromstring(text)
route = next(r for r in tree.iter('Route') if r.get('name') == track)
insert = next(p for p in route.iter('Processor') if p.get('type') == 'vst3')
controls = insert.findall('Controllable')
names = [c.get('name') for c in controls]
ports = insert.find('vst3').findall('Port')
# normalised: EQ2 Gain -6 dB (control), +6 dB (port); OUTPUT -10 dB (control), +10 dB (port)
wanted = {'EQ2 Gain': ('0.375', '0.625'), 'OUTPUT': ('0.25', '0.75')}
for name, (control, port) in wanted.items():
    cid = controls[names.index(name)].get('id')
    pid = ports[names.index(name)].get('id')
    text, n1 = re.subn(r'(<Controllable name="%s" id="%s"[^>]* value=")[^"]*"' % (re.escape(name), cid), r'\g<1>%s"' % control, text)
    text, n2 = re.subn(r'(<Port id="%s" value=")[^"]*"' % pid, r'\g<1>%s"' % port, text)
    assert n1 == 1 and n2 == 1, name
chunk_text = insert.find('vst3').find('chunk').text
chunk = bytearray(base64.b64decode(chunk_text))
# plain: EQ2 Gain +9 dB, OUTPUT +5 dB; the new number takes the old one's length
for pid, value in ((b'EQ2Gain', 9.0), (b'OUTPUT', 5.0)):
    m = re.search(rb'id="' + pid + rb'" value="([^"]*)"', chunk)
    old = m.group(1)
    new = ('%.*f' % (max(1, len(old) - len('%d.' % value)), value)).encode()[:len(old)]
    new = new.ljust(len(old), b'0')
    assert len(new) == len(old) and abs(float(new) - value) < 1e-9, (old, new)
    chunk[m.start(1):m.end(1)] = new
text = text.replace(chunk_text, base64.b64encode(bytes(chunk)).decode(), 1)
open(path, 'w', encoding='utf-8').write(text)
EOF
}

# Which copy a value came from: the three planted values of a parameter, and the one read.
which_copy() { # name control port chunk read (plain values)
    awk -v n="$1" -v c="$2" -v p="$3" -v k="$4" -v r="$5" 'BEGIN {
        d = 0.02; w = "none of them"
        if (r - c < d && c - r < d) w = "the automation control"
        else if (r - p < d && p - r < d) w = "the port value (Ardour copy of the plug-in value)"
        else if (r - k < d && k - r < d) w = "the plug-in state chunk"
        printf "%s reads %+.2f dB (control %+d, port %+d, chunk %+d): %s\n", n, r, c, p, k, w }'
}

read_plain() { # reading name: the plug-in's value as Ardour reads it, plain
    local v
    v=$(awk -F'\t' -v n="$2" '$3 == n { print $4 }' "$(p "$1")")
    case $2 in
        OUTPUT) awk -v v="$v" 'BEGIN { printf "%.3f", -20 + 40 * v }' ;;
        *Gain) awk -v v="$v" 'BEGIN { printf "%.3f", -24 + 48 * v }' ;;
    esac
}

check3() { # run
    local run_dir saved_copy started idle_seen=1 i trouble chunk_ok=no reading
    say "check 3, run $1: a session saved during a pass, then reopened"
    start_run "check3-run$1"
    run_dir=$ardour_run_dir
    first_pass applied
    start_pass second-started || ardour_fail "a click on AUTO started no pass"
    started=$(date +%s)
    sleep 5
    ardour_activate "$(ardour_main_window)"
    xdotool key ctrl+s
    sleep 2
    auto_shows_idle "at-save" && ardour_fail "the pass had ended before the session was saved"
    saved_copy="$run_dir/saved-during-pass.ardour"
    cp "$ardour_session_file" "$saved_copy"
    record during-pass
    say "  saved with Ctrl+S 5 s into the second pass (still running $(($(date +%s) - started)) s in); Ardour then reads:"
    values show "$(p during-pass)" | tee -a "$results"
    ardour_saved_plugin_state "$saved_copy" >"$(s saved)"
    say "  the saved session file holds:"
    values saved "$(s saved)" | tee -a "$results"
    ardour_quit_without_saving || ardour_fail "Ardour did not quit"
    say "  quit with Ctrl+Q; the unsaved-changes dialog: $ardour_quit_answer$([ "$ardour_quit_answer" = asked ] && echo ', answered "Just quit"')"
    if cmp -s "$saved_copy" "$ardour_session_file"; then
        say "  the session file is still the one saved during the pass"
    else
        say "  the session file changed after the save (see $run_dir)"
    fi
    trouble=$(ardour_log_trouble)
    [ -n "$trouble" ] && { say "  Ardour's log reports:"; echo "$trouble" | sed 's/^/    /' | tee -a "$results"; }
    # Kept aside before the session is opened again, for the copies made to differ below.
    cp -a "$(dirname "$ardour_session_file")" "$run_dir/session-as-saved"

    # Reopened where it lies: what Ardour and the plug-in hold before and while playing.
    open_run "check3-run$1-reopened" "$ardour_session_file"
    cp "$run_dir/applied.params" "$run_dir/applied.state" "$ardour_run_dir/"
    record reopened
    record_state reopened
    ardour_editor_picture "$ardour_run_dir/editor-reopened.png"
    auto_shows_idle reopened || idle_seen=0
    ardour_roll
    # Longer than a pass takes, with a look at the button every 2 s.
    for i in $(seq 1 20); do
        sleep 2
        auto_shows_idle "playing-$i" || { idle_seen=0; break; }
    done
    record reopened-played
    record_state reopened-played
    ardour_editor_picture "$ardour_run_dir/editor-reopened-played.png"
    say "  reopened: before playing, and after $((i * 2)) s of playing (AUTO button idle throughout: $([ $idle_seen = 1 ] && echo yes || echo no)):"
    values compare "$(p applied)" "$(p reopened)" "before the second pass" "reopened" | tee -a "$results"
    values compare "$(p applied)" "$(p reopened-played)" "before the second pass" "reopened, played" | tee -a "$results"
    values chunk "$(s reopened-played)" | tee -a "$results"
    values chunk-matches "$(s reopened-played)" "$(p applied)" && chunk_ok=yes
    say "  the plug-in's own bands (its state chunk) after reopening and playing equal those before the second pass: $chunk_ok"
    if [ $idle_seen = 1 ] && values identical "$(p applied)" "$(p reopened-played)" && [ $chunk_ok = yes ]; then
        verdict passed "no pass started after reopening; the bands are those from before the second pass"
    else
        verdict failed "after reopening: AUTO idle $([ $idle_seen = 1 ] && echo yes || echo no), bands from before the second pass: $(values identical "$(p applied)" "$(p reopened-played)" && echo yes || echo no) (Ardour), $chunk_ok (the plug-in's state)"
    fi
    end_run

    # Which of the three stored copies a reopened session plays.
    make_disagreeing_copy "$run_dir/session-as-saved"
    start_run "check3-run$1-variant" "$run_dir/session-as-saved"
    record variant-opened
    record_state variant-opened
    ardour_roll
    sleep 5
    record variant-played
    record_state variant-played
    say "  a copy of the saved session with the three copies made to differ (EQ2 Gain, OUTPUT), reopened:"
    for reading in variant-opened variant-played; do
        say "    $reading: $(which_copy "EQ2 Gain" -6 6 9 "$(read_plain $reading 'EQ2 Gain')")"
        say "    $reading: $(which_copy OUTPUT -10 10 5 "$(read_plain $reading OUTPUT)")"
        say "    $reading, the plug-in's own state: EQ2Gain $(values chunk-value "$(s $reading)" EQ2Gain) dB, OUTPUT $(values chunk-value "$(s $reading)" OUTPUT) dB"
    done
    end_run
}

# The functions whose calls show when a save took the plug-in's state and when the follower
# ended the pass.
save_functions=(LarimenProcessor::getStateInformation LarimenProcessor::endPass)

trace_lines() { cat "$ardour_trace_log" 2>/dev/null | wc -l; }

# When (seconds since the epoch) the trace saw the first call of the function from the given line
# on, or "-" without one.
call_time() { # trace-line function
    [ "$traced" = yes ] || { echo -; return; }
    tail -n +"$1" "$ardour_trace_log" | awk -v f="hit $2" '
        $0 == f { seen = 1; next }
        seen && $1 == "at" { print $2; found = 1; exit }
        END { if (! found) print "-" }'
}

ms_between() { # from to (seconds since the epoch, or "-")
    if [ "$1" = - ] || [ "$2" = - ]; then echo -; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%d\n", (b - a) * 1000 }'; fi
}

# Ctrl+S in the main window (sent as it lies: raising it first takes longer than the follower
# takes to tick) the given milliseconds after a click on "AUTO" in the editor (before it, when
# negative), in one xdotool. Sets cancelled_at, when the click was sent.
cancelled_at=
click_and_save() { # ms
    local o main pause
    o=($(ardour_editor_origin)) || ardour_fail "no editor to click in"
    main=$(ardour_main_window)
    ardour_activate "$(ardour_editor_window)"
    xdotool mousemove "$((o[0] + auto_button[0]))" "$((o[1] + auto_button[1]))"
    sleep 0.15
    pause=$(awk -v m="$1" 'BEGIN { printf "%.3f", (m < 0 ? -m : m) / 1000 }')
    if [ "$1" -ge 0 ]; then
        cancelled_at=$(date +%s.%N)
        xdotool click 1 sleep "$pause" key --window "$main" ctrl+s
    else
        cancelled_at=$(awk -v t="$(date +%s.%N)" -v p="$pause" 'BEGIN { printf "%.3f", t + p }')
        xdotool key --window "$main" ctrl+s sleep "$pause" click 1
    fi
    ardour_park_pointer
}

# The moments of Ctrl+S in a run of check 4, in milliseconds after the click on "AUTO" that
# cancels the pass (negative: before it). Ardour's GUI thread runs the plug-in's follower, its
# editor's clicks and the save one after another, so which of them meet in the follower's window
# depends on Ardour's timing: the trace says which did.
quick_saves=(0 5 10 20 -10 -30)

check4() { # run
    local run_dir i way saved held=0 early=0 mark saved_at ended_at
    say "check 4, run $1: a pass cancelled with a click on AUTO and the session saved with Ctrl+S at once, ${#quick_saves[@]} times; then reopened"
    more_traced=("${save_functions[@]}")
    start_run "check4-run$1"
    more_traced=()
    run_dir=$ardour_run_dir
    first_pass applied
    for i in "${!quick_saves[@]}"; do
        way=${quick_saves[$i]}
        start_pass "second-started-$i" || ardour_fail "a click on AUTO started no pass"
        sleep 3
        mark=$(($(trace_lines) + 1))
        click_and_save "$way"
        sleep 2
        saved_at=$(call_time "$mark" "${save_functions[0]}")
        ended_at=$(call_time "$mark" "${save_functions[1]}")
        if [ "$saved_at" != - ] && [ "$ended_at" != - ] && awk -v a="$saved_at" -v b="$ended_at" 'BEGIN { exit !(a < b) }'; then
            early=$((early + 1))
        fi
        say "  save $((i + 1)) (Ctrl+S $way ms after the click): the state taken $(ms_between "$cancelled_at" "$saved_at") ms after the click, the pass ended by the follower $(ms_between "$cancelled_at" "$ended_at") ms after it"
        saved="$run_dir/saved-after-cancel-$i.ardour"
        cp "$ardour_session_file" "$saved"
        ardour_saved_plugin_state "$saved" >"$(s "saved-$i")"
        if values chunk-matches "$(s "saved-$i")" "$(p applied)"; then
            held=$((held + 1))
        else
            say "  save $((i + 1)) holds other bands in the plug-in's state:"
            values saved "$(s "saved-$i")" | tee -a "$results"
        fi
    done
    say "  $held of ${#quick_saves[@]} sessions saved at once after the cancel ($early of them taken before the follower ended the pass) hold the bands from before the pass in the plug-in's state"
    ardour_quit_without_saving || ardour_fail "Ardour did not quit"

    open_run "check4-run$1-reopened" "$ardour_session_file"
    cp "$run_dir/applied.params" "$run_dir/applied.state" "$ardour_run_dir/"
    record reopened
    values compare "$(p applied)" "$(p reopened)" "before the second pass" "reopened" | tee -a "$results"
    if [ "$held" = "${#quick_saves[@]}" ] && values identical "$(p applied)" "$(p reopened)"; then
        verdict passed "every session saved just after a cancel holds the bands from before the pass, and reopens with them"
    else
        verdict failed "$held of ${#quick_saves[@]} saves hold the bands from before the pass; reopened with them: $(values identical "$(p applied)" "$(p reopened)" && echo yes || echo no)"
    fi
    end_run
}

#==============================================================================

: >"$results"
ardour_private_home
ardour_install_bundle "$bundle"
ardour_write_config Silence
ardour_start_openbox
make_voice_session
# A run that Ardour's own crash cut short is made again, up to three times.
unfinished=0
for run in $(seq 1 "$runs"); do
    for c in $checks; do
        for attempt in 1 2 3; do
            run_crashed=0
            "check$c" "$run"
            crashed || break
            if [ "$attempt" -lt 3 ]; then say "  (run $run of check $c made again after Ardour's crash)"; else unfinished=1; fi
        done
    done
done
echo
echo "results: $ardour_work/results.txt"
[ "$crashes" -gt 0 ] && echo "Ardour crashed $crashes time(s) when its engine was started again"
if [ "$failures" -gt 0 ]; then
    echo "$failures expectation(s) not met"
    exit 1
fi
if [ "$unfinished" = 1 ]; then
    echo "a check could not be finished: Ardour crashed in every attempt"
    exit 3
fi
echo "every expectation met"
