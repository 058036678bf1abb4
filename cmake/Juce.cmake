# JUCE comes from Debian's juce-modules-source. The modules are compiled once, into the static
# library larimen_juce, which the engine, the editor, the plug-in and the tests all link.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

find_package(PkgConfig REQUIRED)
# Debian strips JUCE's bundled codecs: the FLAC and Ogg Vorbis readers need the system libraries.
pkg_check_modules(CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)

# Configuration shared by every translation unit that includes a JUCE module header. JUCE uses
# FFTW for its transforms when the system has it (about three times faster than its own) and falls
# back to its own otherwise.
set(LARIMEN_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_DSP_USE_SHARED_FFTW=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    # The editor tests pump the message loop (runDispatchLoopUntil); no code of the plug-in
    # runs a modal loop.
    JUCE_MODAL_LOOPS_PERMITTED=1)

# larimen_add_juce_library (name MODULES m1 m2 ... [DEFINITIONS d1 ...])
# Compiles the given JUCE modules into one static library and re-exports their include paths and
# definitions, so that dependants see the module headers without compiling the modules again.
function(larimen_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${name} STATIC)
    set(module_targets)
    foreach(module IN LISTS ARG_MODULES)
        list(APPEND module_targets juce::${module})
    endforeach()
    target_link_libraries(${name}
        PRIVATE ${module_targets}
        PUBLIC juce::juce_recommended_config_flags
               juce::pkgconfig_JUCE_IMG_LINUX_DEPS
               PkgConfig::CODECS)
    target_compile_definitions(${name} PUBLIC ${LARIMEN_JUCE_DEFINITIONS} ${ARG_DEFINITIONS})
    # JUCE's FLAC reader scales every negative sample by a left shift, which C++17 leaves undefined
    # and every compiler defines as C++20 does; checking it inside JUCE would stop the fuzz and
    # sanitizer builds at any FLAC file.
    if(LARIMEN_FUZZ OR LARIMEN_SANITIZE STREQUAL "address")
        target_compile_options(${name} PRIVATE -fno-sanitize=shift-base)
    endif()
    target_include_directories(${name} INTERFACE
        $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE
        $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
endfunction()

set(LARIMEN_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
    juce_audio_processors juce_dsp juce_graphics juce_gui_basics juce_gui_extra)

# The fuzz build compiles only the modules its targets need (tests/fuzz).
if(NOT LARIMEN_FUZZ)
    larimen_add_juce_library(larimen_juce MODULES ${LARIMEN_JUCE_MODULES})
endif()
