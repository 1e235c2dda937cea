# SPDX-License-Identifier: Apache-2.0
# Compiles header_probe.cpp and header_probe.c, which include tarvex.h, with
# every compiler a host may use and warnings as errors: g++ and clang++ for
# C++11 to C++20 without the C++ library's headers (-nostdinc++), gcc and
# clang for C99 and C11, and clang for the Microsoft ABI and for MinGW,
# freestanding (no C or C++ library at all); for 32-bit Windows C also in
# the __fastcall form of the members' convention.
#
# MinGW's gcc, when it is installed (MINGW_GCC, a list), compiles the C
# probe as well: it warns where clang does not.
#
#   cmake -DINCLUDE=DIR -DPROBE=FILE -DPROBE_C=FILE -DGXX=g++ -DCLANGXX=clang++
#         -DGCC=gcc -DCLANG=clang [-DMINGW_GCC=gcc...]
#         [-DCPROBE=FILE] -P header_compiles.cmake
#
# CPROBE, a C file that includes tarvex_codes.h, is compiled by gcc and clang
# as C99 and C11 with every warning.
set(gnu_warnings -Wall -Wextra -Wpedantic -Werror -Wconversion -Wsign-conversion -Wshadow
    -Wold-style-cast -Wnon-virtual-dtor -Wzero-as-null-pointer-constant -Wundef -Wcast-align
    -Wextra-semi)
set(clang_warnings -Weverything -Wno-c++98-compat -Wno-c++98-compat-pedantic -Werror)
set(c_warnings -Wall -Wextra -Werror -pedantic -Wstrict-prototypes)

string(REPLACE "|" ";" MINGW_GCC "${MINGW_GCC}")  # add_test would split a list
set(failures 0)
function(compile label)
  execute_process(
    COMMAND ${ARGN} -fsyntax-only -I${INCLUDE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    message(STATUS "ok: ${label}")
  else()
    message(STATUS "FAILED: ${label}\n${out}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

foreach(standard 11 14 17 20)
  compile("g++ C++${standard}" ${GXX} -std=c++${standard} -nostdinc++ ${gnu_warnings} ${PROBE})
  compile("clang++ C++${standard}" ${CLANGXX} -std=c++${standard} -nostdinc++ ${clang_warnings}
          ${PROBE})
  foreach(target i686-pc-windows-msvc x86_64-pc-windows-msvc i686-w64-windows-gnu
                 x86_64-w64-windows-gnu)
    compile("clang++ ${target} C++${standard}" ${CLANGXX} --target=${target} -ffreestanding
            -std=c++${standard} ${clang_warnings} ${PROBE})
  endforeach()
endforeach()

foreach(standard 99 11)
  compile("gcc C${standard}" ${GCC} -std=c${standard} ${c_warnings} ${PROBE_C})
  compile("clang C${standard}" ${CLANG} -std=c${standard} ${c_warnings} ${PROBE_C})
  foreach(target i686-pc-windows-msvc x86_64-pc-windows-msvc i686-w64-windows-gnu
                 x86_64-w64-windows-gnu)
    compile("clang ${target} C${standard}" ${CLANG} --target=${target} -ffreestanding
            -std=c${standard} ${c_warnings} ${PROBE_C})
  endforeach()
  foreach(gcc IN LISTS MINGW_GCC)
    get_filename_component(label ${gcc} NAME)
    compile("${label} C${standard}" ${gcc} -std=c${standard} ${c_warnings} ${PROBE_C})
  endforeach()
  foreach(target i686-pc-windows-msvc i686-w64-windows-gnu)
    compile("clang ${target} C${standard}, __fastcall form" ${CLANG} --target=${target}
            -ffreestanding -std=c${standard} ${c_warnings} -DTARVEX_THISCALL_AS_FASTCALL ${PROBE_C})
  endforeach()
endforeach()

if(CPROBE)
  foreach(standard 99 11)
    compile("gcc C${standard} codes" ${GCC} -std=c${standard} ${c_warnings} -Wconversion
            -Wsign-conversion -Wshadow -Wundef -Wcast-align -Wmissing-prototypes ${CPROBE})
    compile("clang C${standard} codes" ${CLANG} -std=c${standard} -Weverything -Werror ${CPROBE})
  endforeach()
endif()

if(NOT failures EQUAL 0)
  message(FATAL_ERROR "tarvex.h failed ${failures} of its compilations")
endif()
