# Runs RUN (the emulator and the program) with ARGS, and checks the exit
# status against STATUS and the output (stdout and stderr) against the
# regular expression EXPECT.
execute_process(COMMAND ${RUN} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, want ${STATUS}\n${out}\n${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "output lacks '${EXPECT}':\n${out}\n${err}")
endif()
