#!/usr/bin/env bash
# Builds the engine and its tests with ThreadSanitizer in a build folder of its own and runs them:
# a data race, a lock-order inversion or a leaked thread fails the script. Not part of
# scripts/test.sh: the instrumented build would push CI past its time budget on two cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Every report is printed (the run goes on after one), and the process then exits non-zero.
export TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=7${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
exec "$root/scripts/sanitized-engine-tests.sh" thread "${LARIMEN_TSAN_BUILD_DIR:-$root/build-tsan}"
