# Runs the console program as a scheduled task would and checks what the scheduler sees: the
# exit status, and standard output.
#   cmake -DPROGRAM=... [-DEMULATOR=...] -DARGUMENTS=... -DSTATUS=N -DOUTPUT=REGEX
#         [-DCUT=SOURCE,BYTES,COPY] -P cli_program.cmake
# CUT first writes the first BYTES of SOURCE to COPY: a log cut short.
if(CUT)
    string(REPLACE "," ";" cut "${CUT}")
    list(GET cut 0 source)
    list(GET cut 1 bytes)
    list(GET cut 2 copy)
    execute_process(COMMAND head -c ${bytes} ${source} OUTPUT_FILE ${copy} RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
        message(FATAL_ERROR "could not cut ${source}")
    endif()
endif()
separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${arguments}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status STREQUAL STATUS)
    message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\n${output}\n${errors}")
endif()
if(NOT output MATCHES "${OUTPUT}")
    message(FATAL_ERROR "the output does not match ${OUTPUT}:\n${output}\n${errors}")
endif()
message(STATUS "exit status ${status}; the output matches")
