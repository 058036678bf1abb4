#!/usr/bin/env bash
# Builds the engine, the editor and their tests with ThreadSanitizer in a build folder of its own
# and runs the engine's and the editor's tests (the editor's in windows too): a data race, a
# lock-order inversion or a leaked thread fails the script. Not part of
# scripts/test.sh: the instrumented build would push CI past its time budget on two cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Every report is printed (the run goes on after one), and the process then exits non-zero.
export TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=7${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
exec "$root/scripts/sanitized-tests.sh" thread "${LARIMEN_TSAN_BUILD_DIR:-$root/build-tsan}" \
    tests/engine/larimen_engine_tests tests/engine/larimen_realtime_tests \
    tests/editor/larimen_editor_tests tests/editor/larimen_editor_realtime_tests \
    tests/editor/window/larimen_editor_window_tests
