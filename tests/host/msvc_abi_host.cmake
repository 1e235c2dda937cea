# SPDX-License-Identifier: Apache-2.0
# msvc_abi_host.exe: a host built in the Microsoft C++ ABI (clang, lld-link,
# no C runtime, MinGW's kernel32 import library), run under Wine against the
# build's Tarvex.dll. Included from tests/CMakeLists.txt in Windows builds.
find_program(TARVEX_MSVC_CLANG NAMES clang-14 clang REQUIRED)
find_program(TARVEX_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
# MinGW's import library, which lld-link reads as it reads its own.
find_library(TARVEX_KERNEL32_IMPORT NAMES libkernel32.a REQUIRED)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(msvc_target i686-pc-windows-msvc)
  # MinGW's import objects carry no SEH table.
  set(msvc_link_extra /safeseh:no)
else()
  set(msvc_target x86_64-pc-windows-msvc)
  set(msvc_link_extra)
endif()

set(msvc_source ${CMAKE_CURRENT_SOURCE_DIR}/host/msvc_abi_host.cpp)
set(msvc_object ${CMAKE_CURRENT_BINARY_DIR}/msvc_abi_host.obj)
set(msvc_program ${CMAKE_BINARY_DIR}/bin/msvc_abi_host.exe)
add_custom_command(OUTPUT ${msvc_object}
  COMMAND ${TARVEX_MSVC_CLANG} --target=${msvc_target} -ffreestanding -fno-exceptions -fno-rtti
          -std=c++17 -O2 -Wall -Wextra -Wpedantic -Werror -I${PROJECT_SOURCE_DIR}/include
          -c ${msvc_source} -o ${msvc_object}
  DEPENDS ${msvc_source} ${PROJECT_SOURCE_DIR}/include/tarvex/tarvex.h
  COMMENT "Compiling the Microsoft-ABI host (${msvc_target})")
add_custom_command(OUTPUT ${msvc_program}
  COMMAND ${TARVEX_LLD_LINK} /nologo /entry:HostMain /subsystem:console /nodefaultlib
          ${msvc_link_extra} /out:${msvc_program} ${msvc_object} ${TARVEX_KERNEL32_IMPORT}
  DEPENDS ${msvc_object}
  COMMENT "Linking the Microsoft-ABI host")
add_custom_target(msvc_abi_host ALL DEPENDS ${msvc_program})
add_dependencies(msvc_abi_host Tarvex)

# A working directory of its own, with no ini folder in it.
set(msvc_workdir ${CMAKE_CURRENT_BINARY_DIR}/msvc_abi_host_run)
file(MAKE_DIRECTORY ${msvc_workdir})
add_test(NAME msvc_abi_host COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${msvc_program}
  WORKING_DIRECTORY ${msvc_workdir})
set_tests_properties(msvc_abi_host PROPERTIES
  ENVIRONMENT "TARVEX_MODULE=${tarvex_module_path};LC_ALL=C"
  PASS_REGULAR_EXPRESSION "msvc-abi host: PASS"
  FAIL_REGULAR_EXPRESSION "FAIL")
