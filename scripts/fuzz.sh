#!/usr/bin/env bash
# Builds the two fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in a
# build folder of their own and runs each for LARIMEN_FUZZ_SECONDS (default 60) from the seed
# corpus in tests/fuzz/corpus. A crash, a leak, undefined behaviour, a hang or a broken invariant
# fails the script and leaves the input in the build folder's artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${LARIMEN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${LARIMEN_FUZZ_SECONDS:-60}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARIMEN_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j "$(nproc)" --target larimen_fuzz_voice_profile larimen_fuzz_reference

mkdir -p "$build/artifacts"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tests/fuzz/ubsan.supp"
for fuzzer in voice_profile reference; do
    printf '\n-- fuzzing %s for %s s (%s)\n' "$fuzzer" "$seconds" "$(date +%T)"
    # New finds go to a scratch corpus; the committed seeds stay as they are. The timeout only has
    # to catch real hangs.
    corpus="$build/corpus/$fuzzer"
    mkdir -p "$corpus"
    "$build/tests/fuzz/larimen_fuzz_$fuzzer" "$corpus" "$root/tests/fuzz/corpus/$fuzzer" \
        -max_total_time="$seconds" -timeout=120 -rss_limit_mb=3072 -malloc_limit_mb=3072 -max_len=25000 \
        -artifact_prefix="$build/artifacts/$fuzzer-" -print_final_stats=1 2>&1 | tail -n 60
done
