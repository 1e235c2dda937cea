# SPDX-License-Identifier: Apache-2.0
# Runs the README's loading example where ./Tarvex.so is missing (it must
# print the loader's reason and fail, not crash) and where it is the module
# (it must send the two frames its comments show).
#
#   cmake -DPROGRAM=readme_snippet -DMODULE=Tarvex.so -DWORKDIR=DIR -P check_readme_snippet.cmake
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR}/empty ${WORKDIR}/with-module)
file(CREATE_LINK ${MODULE} ${WORKDIR}/with-module/Tarvex.so SYMBOLIC)

execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORKDIR}/empty
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "^\\./Tarvex\\.so: cannot open shared object file")
  message(FATAL_ERROR "without ./Tarvex.so: status ${status}, output:\n${out}${err}")
endif()

execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORKDIR}/with-module
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(frames "channel 5: EB 17 80 04 31 31 FD\nchannel 5: EB 17 80 00 00 00 97\n")
if(NOT status EQUAL 0 OR NOT out STREQUAL frames)
  message(FATAL_ERROR "with ./Tarvex.so: status ${status}, output:\n${out}${err}")
endif()
