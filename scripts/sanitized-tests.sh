#!/usr/bin/env bash
# Builds the tests with one sanitizer, in a build folder of its own, and runs test
# binaries under it, each split over one process per core. Called by scripts/tsan.sh and
# scripts/asan.sh, which choose the sanitizer, its run-time options and the binaries.
#   sanitized-tests.sh thread|address BUILD_FOLDER [BINARY ...]
# A binary is given by its path in the build folder (default: the engine's two test binaries);
# one under tests/editor/window/ runs against a virtual X server of its own (tests/x11/with-xvfb.sh).
# A failing test or any sanitizer report fails the script; the logs stay in BUILD_FOLDER/logs.
#
# The compiler is GCC, as in the release build. Its sanitizers check what clang's miss here: the
# alignment of loads that SSE intrinsics make (clang's headers load through packed types), and
# with its shared ThreadSanitizer library the real-time tests, whose allocation counter replaces
# operator new, link and run (clang links its own operator new into every such binary).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitizer=$1
build=$2
shift 2
jobs=$(nproc)
binaries=("$@")
if [ ${#binaries[@]} -eq 0 ]; then
    binaries=(tests/engine/larimen_engine_tests tests/engine/larimen_realtime_tests)
fi
targets=()
for binary in "${binaries[@]}"; do
    targets+=("$(basename "$binary")")
done

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARIMEN_SANITIZE="$sanitizer" \
      -DLARIMEN_BUILD_PLUGIN=OFF -DLARIMEN_BUILD_TESTS=ON -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# ThreadSanitizer's shadow memory needs a fixed address layout, which kernels with wide address
# randomisation do not give; the tests themselves do not care where they are mapped.
run=()
if [ "$sanitizer" = thread ] && command -v setarch > /dev/null; then
    run=(setarch "$(uname -m)" -R)
fi

# One line per kind of finding or failed test, with a count; for a race, each access with the
# first frame of its stack in this project's code. The whole reports stay in the log.
summarise() {
    awk -v root="$root/" '
        function flush() { if (race != "") print race; race = "" }
        /^WARNING: ThreadSanitizer: / { flush(); race = $3 " " $4; next }
        /^(SUMMARY: |\[  FAILED  \])|runtime error:/ { flush(); sub(/ at 0x[0-9a-f]+/, ""); print; next }
        race != "" && /^  (Previous )?[A-Za-z]+ of size [0-9]+ at / { who = $0; sub(/ at 0x[0-9a-f]+/, "", who); sub(/^ +/, "", who); next }
        who != "" && /^ +#[0-9]+ / && (index($0, root) || /\.\.\/(engine|fitting|editor|tests)\//) {
            frame = $0; sub(/^ +#[0-9]+ /, "", frame); sub(/ \([^ ]*\+0x[0-9a-f]+\).*$/, "", frame)
            race = race " | " who " " frame; who = ""
        }
        END { flush() }' "$1" | sort | uniq -c | sort -rn | grep .
}

logs="$build/logs"
rm -rf "$logs"
mkdir -p "$logs"
failed=()
for binary in "${binaries[@]}"; do
    name=$(basename "$binary")
    display=()
    case "$binary" in
        tests/editor/window/*) display=("$root/tests/x11/with-xvfb.sh") ;;
    esac
    printf '\n-- %s under the %s sanitizer, %d shards (%s)\n' "$name" "$sanitizer" "$jobs" "$(date +%T)"
    pids=()
    for ((shard = 0; shard < jobs; ++shard)); do
        GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
            "${run[@]}" "${display[@]}" "$build/$binary" --gtest_color=no > "$logs/$name.$shard.log" 2>&1 &
        pids+=($!)
    done
    for ((shard = 0; shard < jobs; ++shard)); do
        log="$logs/$name.$shard.log"
        if wait "${pids[$shard]}"; then
            grep -h '^\[  PASSED  \]' "$log" || true
        else
            failed+=("$log")
            echo "FAILED: $log"
            summarise "$log" || tail -n 20 "$log"
        fi
    done
done

if [ ${#failed[@]} -gt 0 ]; then
    printf '\n%d of the sanitized test processes failed; their logs:\n' "${#failed[@]}"
    printf '  %s\n' "${failed[@]}"
    exit 1
fi
printf '\nNo sanitizer reports and no failing tests.\n'
