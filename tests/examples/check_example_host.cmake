# SPDX-License-Identifier: Apache-2.0
# Runs an example host (example_host, or example_host_c in C: the same
# session) in a fresh working directory that has an ini folder and checks
# its whole session: names and defaults, each command's frame, the tour's
# frames and thread handle, the release and unload, and the speed that code
# 160 saved. Then checks that it fails with the loader's reason when the
# module is missing or is not the module.
#
#   cmake -DPROGRAM=example_host -DWORKDIR=DIR [-DMODULE=PATH] [-DRUNNER=wine-run.sh|PREFIX]
#         [-DSYSTEM=linux|win32] [-DNAME=example_host_c] -P check_example_host.cmake
# Without MODULE the example loads the module it was built with. RUNNER
# runs a Windows build's program (under Wine), whose paths are Windows ones;
# its words are joined by "|".
set(ENV{LC_ALL} C)
string(REPLACE "|" ";" RUNNER "${RUNNER}")
if(NOT DEFINED NAME)  # the name the program gives itself in its messages
  get_filename_component(NAME ${PROGRAM} NAME_WE)
endif()
set(name ${NAME})
if(NOT DEFINED SYSTEM)
  set(SYSTEM linux)
endif()

function(fail what output)
  message(FATAL_ERROR "${name}: ${what}\n--- its output:\n${output}")
endfunction()

file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR}/ini)
execute_process(COMMAND ${RUNNER} ${PROGRAM} ${MODULE} WORKING_DIRECTORY ${WORKDIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT status EQUAL 0)
  fail("ended with ${status}" "${out}${err}")
endif()

# Each line in this order; other lines may come in between.
set(expected
  "name: Tarvex protocol\\(9600bps\\)"
  "connection kind: 1 \\(serial line\\)"
  "line: 9600 bit/s, parity N, 8 data bits, 1 stop bit"
  "user type: 0"
  "code 1 \\(up\\):\n  channel 5: EB 17 80 04 31 31 FD\n"
  "code 160 [^\n]*\n  channel 5: EB 17 80 04 1F 3F F9\n"
  "code 16 \\(stop\\):\n  channel 5: EB 17 80 00 00 00 97\n"
  "code 25 [^\n]*\n  channel 5: EB 17 82 03 00 00 9C\n"
  "speed word: 0x6432"
  "code 161 [^\n]*\n  tour worker running: yes\n"
  # About 41 ms in, preset 3; a second later 7 and 3 again.
  "  channel 5: EB 17 82 03 00 00 9C\n  channel 5: EB 17 82 07 00 00 A0\n"
  "code 162 \\(tour stopped\\): worker running: no\n"
  "driver released, module unloaded\n")
set(rest "${out}")
foreach(line IN LISTS expected)
  string(REGEX MATCH "${line}" found "${rest}")
  if(found STREQUAL "")
    fail("no \"${line}\" where expected" "${out}")
  endif()
  string(FIND "${rest}" "${found}" at)
  string(LENGTH "${found}" length)
  math(EXPR next "${at} + ${length}")
  string(SUBSTRING "${rest}" ${next} -1 rest)
endforeach()

file(READ ${WORKDIR}/ini/PTZ.ini settings)
if(NOT settings MATCHES "\\[Tarvex\\]\r?\n5=25650\r?\n")
  fail("code 160 did not save 0x6432 for camera 5: ini/PTZ.ini holds\n${settings}" "${out}")
endif()

# A missing module, and a library that lacks the exports: the loader's own
# reason, and a plain failure, not a crash. Each case is MODULE|REASON.
if(SYSTEM STREQUAL "win32")
  set(cases "Z:${WORKDIR}/missing/Tarvex.dll|cannot load the module: Z:.*missing/Tarvex.dll: ."
            "kernel32.dll|FactroyCXDrv: .")
else()
  set(cases "${WORKDIR}/missing/Tarvex.so|cannot load the module: .*missing/Tarvex.so: "
            "libm.so.6|[^\n]*libm.so.6: undefined symbol: FactroyCXDrv")
endif()
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 module)
  list(GET case 1 reason)
  execute_process(COMMAND ${RUNNER} ${PROGRAM} ${module} WORKING_DIRECTORY ${WORKDIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 1 OR NOT err MATCHES "^${name}: ${reason}")
    fail("with ${module}: status ${status}, not 1 with \"${reason}\"" "${out}${err}")
  endif()
endforeach()
