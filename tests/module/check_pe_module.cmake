# SPDX-License-Identifier: Apache-2.0
# Fails unless the Windows module's export directory names it "Tarvex.dll"
# and holds exactly the five exports with their ordinals, and its import
# table names only DLLs that every Windows has (no C++ runtime, libgcc or
# thread library DLL). Run with -DOBJDUMP=<objdump> -DMODULE=<path>.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p failed on ${MODULE}")
endif()

set(problems "")

string(REGEX MATCH "\nName[ \t]+[0-9a-fA-F]+ ([^\n]*)\n" match "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL "Tarvex.dll")
  list(APPEND problems "export directory names the DLL '${CMAKE_MATCH_1}', want 'Tarvex.dll'")
endif()

string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)" match "${dump}")
set(base "${CMAKE_MATCH_1}")

# "[Ordinal/Name Pointer] Table" lines read "[   i] Name", i = ordinal - base.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  list(APPEND problems "no export name table")
  set(exports "")
else()
  string(SUBSTRING "${dump}" ${at} -1 names_part)
  string(REGEX MATCH "^[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)*)" match "${names_part}")
  string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]+" entries "${CMAKE_MATCH_1}")
  set(exports "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" m "${entry}")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND exports "${ordinal}=${CMAKE_MATCH_2}")
  endforeach()
  list(SORT exports)
endif()
set(want_exports 1=FactroyCXDrv 2=GetDrvInfo 3=GetConnectType 4=GetDefaultComParam
    5=GetUsertypeParam)
if(NOT exports STREQUAL want_exports)
  list(APPEND problems "exports are [${exports}], want [${want_exports}]")
endif()
string(REGEX MATCH "Export Address Table[ \t]+([0-9a-fA-F]+)\n" match "${dump}")
set(address_count "${CMAKE_MATCH_1}")
if(NOT address_count MATCHES "^0*5$")
  list(APPEND problems "export address table has 0x${address_count} entries, want 5")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(system_dlls kernel32.dll user32.dll msvcrt.dll advapi32.dll ntdll.dll)
set(imported "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: *" "" name "${line}")
  string(TOLOWER "${name}" lower)
  list(APPEND imported "${name}")
  if(NOT lower IN_LIST system_dlls)
    list(APPEND problems "imports ${name}, which is not a system DLL")
  endif()
endforeach()
if(imported STREQUAL "")
  list(APPEND problems "no import table found")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
message(STATUS "exports [${exports}], imports [${imported}]")
