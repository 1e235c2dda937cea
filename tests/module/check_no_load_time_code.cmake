# SPDX-License-Identifier: Apache-2.0
# Fails when the module holds a C++ start-up routine (GCC names them
# _GLOBAL__sub_I_<file>): loading the module must run nothing but its attach
# function. Names with a priority number come from sanitizer instrumentation
# and are left alone. Run with -DNM=<nm> -DMODULE=<path>.
execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
if(NOT symbols MATCHES "AttachModule")
  message(FATAL_ERROR "${MODULE} has no symbol table to look in")
endif()
string(REGEX MATCHALL "_GLOBAL__sub_I_[^\n]*" routines "${symbols}")
list(FILTER routines EXCLUDE REGEX "^_GLOBAL__sub_I_[0-9]+_")
if(routines)
  message(FATAL_ERROR "start-up routines in the module: ${routines}")
endif()
