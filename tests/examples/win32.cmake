# SPDX-License-Identifier: Apache-2.0
# The README's loading example is written against dlopen: the Windows build
# has only the example hosts. On 32-bit Windows the C host once more with
# the table's functions declared __fastcall, the form for a compiler that
# cannot spell thiscall.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_executable(example_host_c_fastcall ${PROJECT_SOURCE_DIR}/examples/example_host.c)
  set_target_properties(example_host_c_fastcall PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_compile_definitions(example_host_c_fastcall PRIVATE TARVEX_THISCALL_AS_FASTCALL)
  target_compile_options(example_host_c_fastcall PRIVATE -Wall -Wextra -Wpedantic -Werror)
  target_link_libraries(example_host_c_fastcall PRIVATE Tarvex::headers tarvex_example_loader)
  add_dependencies(example_host_c_fastcall Tarvex)
  add_test(NAME example_host_c_fastcall_whole_life
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:example_host_c_fastcall> ${example_run}
            -DSYSTEM=win32 -DNAME=example_host_c
            -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/example_host_c_fastcall_run
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_example_host.cmake)
endif()
