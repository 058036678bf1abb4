# The fuzz build: clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer on every
# translation unit, JUCE included. Configure it in a build folder of its own (scripts/fuzz.sh).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LARIMEN_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()

# Misaligned loads are well defined on the machines we run on, and JUCE's sample converters
# read packed 16- and 24-bit data through them. Index checks stay recoverable only so that the
# suppression file of scripts/fuzz.sh can name one known fault inside JUCE; the run still halts
# on every other report.
set(LARIMEN_SANITIZERS -fsanitize=address,undefined -fno-sanitize=alignment -fno-sanitize-recover=all
                       -fsanitize-recover=bounds)
add_compile_options(${LARIMEN_SANITIZERS} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
add_link_options(${LARIMEN_SANITIZERS})
