# Patches to the JUCE of the Debian package, applied at configure time to copies in the build tree.
# A patched file sits in an overlay folder laid out like JUCE's modules folder. A target that
# searches the overlay first compiles the copy wherever JUCE includes that file by its module path
# (<juce_audio_processors/...>), and the rest of JUCE from the package. The JUCE libraries of
# cmake/Juce.cmake do not search it.
set(LARIMEN_JUCE_OVERLAY_DIR ${CMAKE_BINARY_DIR}/juce-overlay)

# larimen_patch_juce_file (path ORIGINAL text REPLACEMENT text)
# Copies the module file at path (relative to JUCE's modules folder) into the overlay, with the
# one occurrence of the original text replaced. Stops the configuration when the original text
# is not there exactly once: the JUCE in use is not the one the patch was written for.
function(larimen_patch_juce_file path)
    cmake_parse_arguments(ARG "" "ORIGINAL;REPLACEMENT" "" ${ARGN})
    get_target_property(modules_dir juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(source ${modules_dir}/${path})
    set(patched ${LARIMEN_JUCE_OVERLAY_DIR}/${path})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})

    # file(READ) gives the text with \n line ends, also where the package's file has CRLF ones; the
    # copy keeps \n.
    file(READ ${source} text)
    string(FIND "${text}" "${ARG_ORIGINAL}" first)
    string(FIND "${text}" "${ARG_ORIGINAL}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "A patch written for JUCE 7.0.5 does not apply to ${source} of JUCE "
            "${JUCE_VERSION}: the text it replaces is not there exactly once. See cmake/JucePatches.cmake.")
    endif()
    string(REPLACE "${ARG_ORIGINAL}" "${ARG_REPLACEMENT}" text "${text}")

    # Rewritten only when it changes, so that a new configuration does not recompile the wrapper.
    set(old "")
    if(EXISTS ${patched})
        file(READ ${patched} old)
    endif()
    if(NOT "${old}" STREQUAL "${text}")
        file(WRITE ${patched} "${text}")
    endif()
endfunction()

# JUCE 7.0.5: the VST3 wrapper copies each input bus's channel mapping by value on every block
# (ClientBufferMapperData::setUpInputChannels), which allocates the mapping's channel list on the
# audio thread, 4 bytes per channel and block. A reference, as the output side takes, allocates
# nothing. The wrapper includes this file by its module path.
larimen_patch_juce_file(juce_audio_processors/format_types/juce_VST3Common.h
    ORIGINAL "            const auto mapping = map[busIndex];\n"
    REPLACEMENT "            const auto& mapping = map[busIndex];\n")

# larimen_use_juce_patches (target)
# Makes the target compile the patched JUCE files in place of the package's.
function(larimen_use_juce_patches target)
    target_include_directories(${target} BEFORE PRIVATE ${LARIMEN_JUCE_OVERLAY_DIR})
endfunction()
