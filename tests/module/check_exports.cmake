# SPDX-License-Identifier: Apache-2.0
# Fails unless the module's dynamic symbol table defines exactly the five
# exports. Run with -DNM=<nm> -DMODULE=<path>.
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(want FactroyCXDrv GetConnectType GetDefaultComParam GetDrvInfo GetUsertypeParam)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "dynamic symbols are [${names}], want [${want}]")
endif()
