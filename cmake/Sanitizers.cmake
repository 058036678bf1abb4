# Sanitizer builds of the engine and its tests: every translation unit, JUCE included, carries
# the same instrumentation. LARIMEN_SANITIZE is "thread" (ThreadSanitizer) or "address"
# (AddressSanitizer with LeakSanitizer and UndefinedBehaviorSanitizer). Configure it in a build
# folder of its own (scripts/tsan.sh, scripts/asan.sh).
if(LARIMEN_SANITIZE STREQUAL "thread")
    set(LARIMEN_SANITIZERS -fsanitize=thread)
elseif(LARIMEN_SANITIZE STREQUAL "address")
    # Every report stops the run: a finding must not scroll past in a passing log.
    set(LARIMEN_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
else()
    message(FATAL_ERROR "LARIMEN_SANITIZE must be \"thread\" or \"address\", not \"${LARIMEN_SANITIZE}\"")
endif()

add_compile_options(${LARIMEN_SANITIZERS} -fno-omit-frame-pointer)
add_link_options(${LARIMEN_SANITIZERS})
