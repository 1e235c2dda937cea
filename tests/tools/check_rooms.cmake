# SPDX-License-Identifier: Apache-2.0
# The tool's folders and what each may not include: the host library
# (host/, line/, net/, wire/ and the platform's linux/ and win32/) includes
# no front end, and within it each floor only those below (wire/ at the
# bottom, then line/, net/, host/); a front end includes no other front
# end, but for mqtt/, a front end of the server built on serve/'s
# ServerAccess and operation table; panel/ (the browser panel's files,
# served by serve/ alone) includes nothing. commands/ is the exception:
# its subcommands start the head and the server. A folder with sources and no row here fails, so that a new room
# is given its rule.
# Usage: cmake -DTOOL=tools/tarvex -P check_rooms.cmake
cmake_policy(VERSION 3.25)
set(rooms
  "wire: line net host camera commands serve onvif mqtt panel"
  "line: net host camera commands serve onvif mqtt panel"
  "net: host camera commands serve onvif mqtt panel"
  "host: camera commands serve onvif mqtt panel"
  "linux: camera commands serve onvif mqtt panel"
  "win32: camera commands serve onvif mqtt panel"
  "camera: commands serve onvif mqtt panel"
  "serve: commands camera mqtt"
  "onvif: commands camera serve mqtt panel"
  "mqtt: commands camera onvif panel"
  "panel: wire line net host linux win32 camera commands serve onvif mqtt"
  "commands:"
)

set(known)
set(faults)
foreach(room IN LISTS rooms)
  string(REGEX MATCH "^([a-z0-9_]+):(.*)$" ignored "${room}")
  set(folder ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" barred)
  separate_arguments(barred UNIX_COMMAND "${barred}")
  list(APPEND known ${folder})
  file(GLOB_RECURSE files ${TOOL}/${folder}/*.cpp ${TOOL}/${folder}/*.h)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      string(REGEX MATCH "^[^/]+" top "${included}")
      if(top IN_LIST barred)
        file(RELATIVE_PATH shown ${TOOL} ${file})
        list(APPEND faults "${shown} includes ${included}: ${folder}/ includes nothing of ${top}/")
      endif()
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${TOOL} ${TOOL}/*.cpp ${TOOL}/*.h)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" top "${source}")
  if(NOT source STREQUAL top AND NOT top IN_LIST known)
    list(APPEND faults "${source}: ${top}/ has no row in ${CMAKE_CURRENT_LIST_FILE}")
    list(APPEND known ${top})
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n" faults)
  message(FATAL_ERROR "${faults}")
endif()
