# SPDX-License-Identifier: Apache-2.0
# The header-only libraries the tool takes from Debian's packages, as
# targets every build can link: CLI11::CLI11, tarvex::json (nlohmann-json)
# and tarvex::asio (standalone Asio). A cross build searches only its own
# root; these are header-only, so the build machine's headers serve, staged
# in a folder of their own: putting /usr/include on a MinGW include path
# would pull in glibc headers.

# Makes an imported interface target NAME whose include folder holds a link
# to the build machine's ENTRY (a file or folder under /usr/include), found
# by looking for PROBE.
function(tarvex_stage_headers name entry probe)
  if(TARGET ${name})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "TARVEX_${name}_DIR" dir_var)
  find_path(${dir_var} ${probe} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(staged ${PROJECT_BINARY_DIR}/staged-headers/${dir_var})
  file(MAKE_DIRECTORY ${staged})
  if(NOT EXISTS ${staged}/${entry})
    file(CREATE_LINK ${${dir_var}}/${entry} ${staged}/${entry} SYMBOLIC)
  endif()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${staged})
endfunction()

find_package(CLI11 CONFIG QUIET)
if(NOT TARGET CLI11::CLI11)
  tarvex_stage_headers(CLI11::CLI11 CLI CLI/CLI.hpp)
endif()

find_package(nlohmann_json 3.10 CONFIG QUIET)
if(TARGET nlohmann_json::nlohmann_json)
  add_library(tarvex::json ALIAS nlohmann_json::nlohmann_json)
else()
  tarvex_stage_headers(tarvex_json_staged nlohmann nlohmann/json.hpp)
  add_library(tarvex::json ALIAS tarvex_json_staged)
endif()

# Asio without Boost; asio.hpp and its folder are staged together.
tarvex_stage_headers(tarvex_asio_headers asio asio/version.hpp)
if(NOT EXISTS ${PROJECT_BINARY_DIR}/staged-headers/TARVEX_tarvex_asio_headers_DIR/asio.hpp)
  file(CREATE_LINK ${TARVEX_tarvex_asio_headers_DIR}/asio.hpp
       ${PROJECT_BINARY_DIR}/staged-headers/TARVEX_tarvex_asio_headers_DIR/asio.hpp SYMBOLIC)
endif()
find_package(Threads REQUIRED)
add_library(tarvex_asio INTERFACE)
target_link_libraries(tarvex_asio INTERFACE tarvex_asio_headers Threads::Threads)
target_compile_definitions(tarvex_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
add_library(tarvex::asio ALIAS tarvex_asio)
# GCC warns that ThreadSanitizer cannot see Asio's fences (-Wtsan); the
# ordering they give is also given by the locks TSan does see.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS MATCHES "sanitize=thread")
  target_compile_options(tarvex_asio INTERFACE -Wno-tsan)
endif()
# What the platform adds (Winsock on Windows; the XML parser on Linux).
include(${CMAKE_CURRENT_LIST_DIR}/platform/${TARVEX_PLATFORM}-dependencies.cmake)
