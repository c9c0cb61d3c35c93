# Runs the console program as a scheduled task would and checks what the scheduler sees: the
# exit status and the types table on standard output.
#   cmake -DPROGRAM=... [-DEMULATOR=...] -DARGUMENTS=... -DSTATUS=N -DOUTPUT=REGEX -P cli_program.cmake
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
