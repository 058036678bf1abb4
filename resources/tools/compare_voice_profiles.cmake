# Runs the voice-profile generator into OUTPUT and fails unless every record equals the one in COMMITTED.
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND "${GENERATOR}" "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the generator failed: ${result}")
endif()
foreach(name voice_man voice_woman voice_tenor voice_high)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUTPUT}/${name}.bin" "${COMMITTED}/${name}.bin"
                    RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        message(FATAL_ERROR "${name}.bin differs from what the generator writes")
    endif()
endforeach()
