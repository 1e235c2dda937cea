# SPDX-License-Identifier: Apache-2.0
# A version resource has four parts.
set(module_version ${PROJECT_VERSION}.0)

# Dry runs of tarvex.exe under Wine against the Windows module: no serial
# line, each with its exit status and a line that must be in its output.
function(tarvex_tool_dry_run name status expect)
  add_test(NAME tool_dry_run_${name}
    COMMAND ${CMAKE_COMMAND} "-DRUN=${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:tarvex>"
            "-DARGS=${ARGN}" -DSTATUS=${status} "-DEXPECT=${expect}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/dry_run.cmake)
endfunction()
tarvex_tool_dry_run(demo 0 "> 162 \\(tour stopped\\), driver released" demo)
tarvex_tool_dry_run(demo_tour 0 "EB 17 82 01 00 00 9A" demo)
tarvex_tool_dry_run(info 0 "Tarvex protocol\\(9600bps\\)" info)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}.0")
tarvex_tool_dry_run(info_version 0 "version +${version_pattern}" info)
tarvex_tool_dry_run(send 0 "EB 17 80 04 1F 3F F9" send --channel 5 --address 0x17 1 speed:50,100)
tarvex_tool_dry_run(send_json 0 "\"code\":25" --json send 25:42)
tarvex_tool_dry_run(decode 1 "BAD CHECKSUM \\(want FD\\)" decode EB1780043131FE)
# Standard input in binary mode (1A and 0D 0A are frame bytes), and hex
# text with CR LF line breaks.
function(tarvex_tool_dry_run_input name input status expect)
  add_test(NAME tool_dry_run_${name}
    COMMAND ${CMAKE_COMMAND} "-DRUN=${CMAKE_CROSSCOMPILING_EMULATOR};$<TARGET_FILE:tarvex>"
            "-DARGS=${ARGN}" -DSTATUS=${status} "-DEXPECT=${expect}"
            -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/data/${input}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/dry_run.cmake)
endfunction()
tarvex_tool_dry_run_input(decode_stdin frames.bin 0 "2 frames \\(2 good" decode)
tarvex_tool_dry_run_input(decode_hex_stdin frames_crlf.hex 0 "2 frames \\(2 good" decode --hex)
tarvex_tool_dry_run(bad_code 2 "out of range" send 25:256)
tarvex_tool_dry_run(unknown_command 2 "unknown command 'spin'" spin)
tarvex_tool_dry_run(no_module 1 "cannot load the Tarvex module" --module nowhere.dll info)
tarvex_tool_dry_run(no_port 1 "cannot open COM99" send --port COM99 1)
tarvex_tool_dry_run(empty_port 2 "--port: an empty value is not a path" send --port= 1)
tarvex_tool_dry_run(address_too_large 2 "--address: 256 is out of range \\(0 to 255\\)" send --address 256 1)
tarvex_tool_dry_run(demo_json 2 "demo: --json is not offered" --json demo)
tarvex_tool_dry_run(demo_head 0 "head 0x17  preset 42 not stored" demo)
tarvex_tool_dry_run(camera_pty 2 "--pty exists on Linux only" camera --pty)
tarvex_tool_dry_run(camera_no_port 1 "cannot open COM99" camera --port COM99)
tarvex_tool_dry_run(camera_no_line 2 "give --pty \\(a pseudo-terminal\\), --port DEVICE or --listen URL" camera)
tarvex_tool_dry_run(camera_help 0 "--address" camera --help)
# The COM ports the system lists (Wine's prefix may have none).
tarvex_tool_dry_run(ports 0 "port +kind +device|no serial line found" ports)

# The serial path end to end: Wine maps COMn to whatever the prefix's
# dosdevices/comn links to, so a pseudo-terminal's slave is a COM port, and
# a small Linux program (built with the host's compiler) plays its far end:
# the exact bytes, the line held at 9600 8N1 while they came, the previous
# settings back afterwards, and a line that takes nothing ending in the
# write time-out.
find_program(TARVEX_HOST_CC NAMES cc gcc)
if(CMAKE_HOST_UNIX AND TARVEX_HOST_CC)
  set(com_line ${CMAKE_CURRENT_BINARY_DIR}/wine_com_line)
  add_custom_command(OUTPUT ${com_line}
    COMMAND ${TARVEX_HOST_CC} -O2 -Wall -Wextra -Werror -o ${com_line}
            ${CMAKE_CURRENT_SOURCE_DIR}/wine_com_line.c -lutil
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/wine_com_line.c VERBATIM)
  add_custom_target(wine_com_line ALL DEPENDS ${com_line})
  # Both Windows builds share one prefix: each takes port numbers of its own.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(com 8)
  else()
    set(com 7)
  endif()
  list(LENGTH CMAKE_CROSSCOMPILING_EMULATOR starter)
  math(EXPR starter "${starter} + 1")
  function(tarvex_tool_com_run name port mode bytes status expect)
    add_test(NAME tool_com_${name}
      COMMAND ${com_line} ${TARVEX_WINEPREFIX} ${port} ${mode} "${bytes}" ${status} "${expect}"
              ${starter} -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tarvex> ${ARGN})
  endfunction()
  tarvex_tool_com_run(send_exact_bytes ${com}1 read
    "EB 17 80 04 31 31 FD  EB 17 8E 31 00 00 D6  EB 17 8E 00 00 00 A5" 0
    "EB 17 8E 00 00 00 A5" send --port COM${com}1 --channel 5 --address 0x17 --gap 300 1 9 stop)
  # Ctrl-C typed on the program's console during the gap after a move: the
  # stop goes out before the line is let go. A Ctrl-C that is not delivered
  # shows as the gap waited out and status 0.
  tarvex_tool_com_run(ctrl_c_sends_the_stop ${com}4 ctrl-c
    "EB 01 80 04 31 31 E7  EB 01 80 00 00 00 81" 130 "sent the stop (code 16)"
    send --port COM${com}4 --gap 20000 1 stop)
  # Two groups moving: each gets its own stop, though the module's stop
  # after 10 would stop only the lens.
  tarvex_tool_com_run(ctrl_c_stops_every_group ${com}5 ctrl-c:2
    "EB 01 80 02 31 31 E5  EB 01 81 10 00 00 92  EB 01 80 00 00 00 81  EB 01 81 00 00 00 82" 130
    "sent the stop (code 16) of pan and tilt (0x80, codes 1 to 8) and lens"
    send --port COM${com}5 --gap 8000 left 10 stop)
  tarvex_tool_com_run(line_takes_no_bytes ${com}2 deaf "" 1
    "COM${com}2: the line takes no more bytes: is anything connected?"
    tour --port COM${com}2 1:0:0)
  # The simulated head on a COM port the same way, with the test as the host.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME tool_camera_com_port
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/camera_com_test.py
            ${TARVEX_WINEPREFIX} COM${com}3 $<TARGET_FILE:tarvex> ${CMAKE_CROSSCOMPILING_EMULATOR})
  # Network lines through Winsock: ser2net and tarvex.exe's own head on
  # the Linux side of the loopback.
  add_test(NAME tool_net_lines_wine
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/net_wine_test.py
            $<TARGET_FILE:tarvex> ${CMAKE_CROSSCOMPILING_EMULATOR})
  # tarvex serve on a COM port the same way, its clients over TCP on loopback.
  add_test(NAME tool_serve_com_port_tcp
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/serve_com_test.py
            ${TARVEX_WINEPREFIX} COM${com}9 $<TARGET_FILE:tarvex> ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
