# SPDX-License-Identifier: Apache-2.0
# The tests of what only the Linux build has.

# The names converted to the locale's character set, as on Linux only.
target_sources(module_test PRIVATE module/display_name_linux_test.cpp)
target_sources(host_suite_test PRIVATE host/display_name_linux_test.cpp)

# TARVEX_SETTINGS_DIR, read at load by the module as a host loads it.
tarvex_add_test(settings_dir_test SOURCES module/settings_dir_test.cpp
  LIBS tarvex_host_support tarvex_work_folder)
target_include_directories(settings_dir_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
  ${PROJECT_SOURCE_DIR}/tools/tarvex)
add_dependencies(settings_dir_test Tarvex)
target_compile_options(settings_dir_test PRIVATE -fno-sanitize=vptr)

add_test(NAME module_exports_exactly_five
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:Tarvex>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/module/check_exports.cmake)
add_test(NAME module_runs_no_code_at_load
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:Tarvex>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/module/check_no_load_time_code.cmake)

if(NOT CMAKE_CROSSCOMPILING)
  # The host's header with every compiler a host may build with.
  find_program(TARVEX_GXX NAMES g++ REQUIRED)
  find_program(TARVEX_CLANGXX NAMES clang++-14 clang++ REQUIRED)
  find_program(TARVEX_GCC NAMES gcc REQUIRED)
  find_program(TARVEX_CLANG NAMES clang-14 clang REQUIRED)
  # MinGW's, where the Windows builds are set up.
  find_program(TARVEX_MINGW_GCC_32 NAMES i686-w64-mingw32-gcc)
  find_program(TARVEX_MINGW_GCC_64 NAMES x86_64-w64-mingw32-gcc)
  set(mingw_gcc)
  foreach(gcc TARVEX_MINGW_GCC_32 TARVEX_MINGW_GCC_64)
    if(${gcc})
      list(APPEND mingw_gcc ${${gcc}})
    endif()
  endforeach()
  string(REPLACE ";" "|" mingw_gcc "${mingw_gcc}")
  add_test(NAME header_compiles_for_every_host
    COMMAND ${CMAKE_COMMAND} -DINCLUDE=${PROJECT_SOURCE_DIR}/include
            -DPROBE=${CMAKE_CURRENT_SOURCE_DIR}/header/header_probe.cpp
            -DPROBE_C=${CMAKE_CURRENT_SOURCE_DIR}/header/header_probe.c
            -DGXX=${TARVEX_GXX} -DCLANGXX=${TARVEX_CLANGXX}
            -DCPROBE=${CMAKE_CURRENT_SOURCE_DIR}/header/codes_probe.c
            -DGCC=${TARVEX_GCC} -DCLANG=${TARVEX_CLANG} "-DMINGW_GCC=${mingw_gcc}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/header/header_compiles.cmake)
  # Every source file opens with its licence's SPDX line.
  add_test(NAME source_files_carry_the_licence_line
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/licence/check_spdx.sh ${PROJECT_SOURCE_DIR})
  # The contract's bullets that the host's guide repeats.
  add_test(NAME readme_says_the_header_contract
    COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/tarvex/tarvex.h
            -DREADME=${PROJECT_SOURCE_DIR}/docs/host.md "-DBULLETS=Threads;Display name"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/header/readme_says_contract.cmake)
endif()

tarvex_add_test(profile_cache_test SOURCES platform/profile_cache_linux_test.cpp
  LIBS tarvex_test_support)
# Count and fail the store's own system calls; on Windows the settings go
# through the system's private-profile functions, which have no such table.
tarvex_add_test(factory_linux_test SOURCES driver/factory_linux_test.cpp
  LIBS tarvex_test_support)
tarvex_add_test(settings_faults_test SOURCES driver/settings_faults_linux_test.cpp
  LIBS tarvex_test_support)
# Loads the built module, and a copy of it, as hosts do.
tarvex_add_test(settings_sharing_test SOURCES driver/settings_sharing_linux_test.cpp
  LIBS tarvex_host_support)
add_dependencies(settings_sharing_test Tarvex)
target_compile_options(settings_sharing_test PRIVATE -fno-sanitize=vptr)
# Several users' hosts (save_host, run through setpriv) on one shared file.
target_compile_options(save_host PRIVATE -fno-sanitize=vptr)
tarvex_add_test(settings_users_test SOURCES driver/settings_users_linux_test.cpp
  LIBS tarvex_test_support)
target_compile_definitions(settings_users_test PRIVATE
  TARVEX_SAVE_HOST="$<TARGET_FILE:save_host>")
add_dependencies(settings_users_test Tarvex save_host)

# The man page and completion; the installed tree and the host developer's
# CMake package and pkg-config file.
if(NOT CMAKE_CROSSCOMPILING)
  add_subdirectory(doc)
  add_subdirectory(install)
endif()
# tarvex serve's units, exit statuses and supervision.
add_subdirectory(serve)
