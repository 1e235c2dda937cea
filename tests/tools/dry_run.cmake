# SPDX-License-Identifier: Apache-2.0
# Runs RUN (the emulator and the program) with ARGS, standard input from
# the file INPUT if given (the emulator, wine-run.sh, takes it by name), and
# checks the exit status against STATUS and the output (stdout and stderr)
# against the regular expression EXPECT.
if(INPUT)
  set(ENV{WINE_RUN_STDIN} ${INPUT})
endif()
execute_process(COMMAND ${RUN} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, want ${STATUS}\n${out}\n${err}")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "output lacks '${EXPECT}':\n${out}\n${err}")
endif()
