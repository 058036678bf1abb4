#!/usr/bin/env bash
# Builds the engine and its tests with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer in a build folder of its own and runs them: a memory error, a leak or
# undefined behaviour fails the script. Not part of scripts/test.sh: the instrumented build would
# push CI past its time budget on two cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
exec "$root/scripts/sanitized-tests.sh" address "${LARIMEN_ASAN_BUILD_DIR:-$root/build-asan}"
