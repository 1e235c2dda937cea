# SPDX-License-Identifier: Apache-2.0
# The tests of what only the Windows build has, run under Wine in a cross
# build.

# The host's loader calls and the Windows host tests include <windows.h>.
target_link_libraries(tarvex_host_support PUBLIC tarvex_windows_lean)

# The Windows host's view: ordinals, handles, the entry point, the last
# slot; on i686 every slot called as thiscall, as 32-bit hosts call it.
set(windows_host_sources host/host_win32_test.cpp)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND windows_host_sources host/thiscall_i686_test.cpp)
endif()
tarvex_add_test(host_win32_test SOURCES ${windows_host_sources} LIBS tarvex_host_support)
add_dependencies(host_win32_test Tarvex)
include(host/msvc_abi_host.cmake)

# The display name follows the thread's user-interface language, which Wine
# takes from LC_ALL at process start: one Wine process per language, where
# the Linux cases change the locale variables inside one process. The bytes
# are the text in that process's ANSI code page.
add_executable(display_name_win32_test host/display_name_win32_test.cpp)
target_link_libraries(display_name_win32_test PRIVATE GTest::gtest GTest::gtest_main
  tarvex_host_support)
tarvex_warnings(display_name_win32_test)
add_dependencies(display_name_win32_test Tarvex)
foreach(case "zh-CN;zh_CN.UTF-8" "zh-TW;zh_TW.UTF-8" "en-US;en_US.UTF-8" "de-DE;de_DE.UTF-8"
        "ja-JP;ja_JP.UTF-8")
  list(GET case 0 language)
  list(GET case 1 locale)
  add_test(NAME DisplayName.${language} COMMAND display_name_win32_test)
  set_tests_properties(DisplayName.${language} PROPERTIES ENVIRONMENT
    "LC_ALL=${locale};TARVEX_EXPECTED_LANGUAGE=${language};TARVEX_MODULE=${tarvex_module_path}")
endforeach()

# The PE export directory and import table, read with objdump -p.
add_test(NAME module_exports_exactly_five
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:Tarvex>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/module/check_pe_module.cmake)

# The portable reader and editor of the Linux store against the system's
# private-profile functions, in one Wine process.
tarvex_add_test(profile_differential_test SOURCES profile/profile_differential_win32_test.cpp
  LIBS tarvex_test_support)

# Several processes (save_host.exe, each its own Wine process) saving into
# one settings file through the module at the same time.
tarvex_add_test(settings_processes_test SOURCES driver/settings_processes_win32_test.cpp
  LIBS tarvex_test_support)
target_link_libraries(settings_processes_test PRIVATE tarvex_windows_lean)
target_compile_definitions(settings_processes_test PRIVATE
  TARVEX_SAVE_HOST="Z:$<TARGET_FILE:save_host>")
add_dependencies(settings_processes_test Tarvex save_host)
