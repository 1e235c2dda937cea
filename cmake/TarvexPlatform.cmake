# SPDX-License-Identifier: Apache-2.0
# The platform the build is for, as the one word its files carry in their
# names: linux (src/platform/linux/, *_linux.cpp) or win32. Every platform
# choice of the build reads TARVEX_PLATFORM; a folder whose build differs by
# platform keeps the difference in <platform>.cmake beside its CMakeLists.txt.
if(WIN32)
  set(TARVEX_PLATFORM win32)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(TARVEX_PLATFORM linux)
else()
  message(FATAL_ERROR "Tarvex builds for Linux and Windows, not for ${CMAKE_SYSTEM_NAME}")
endif()
set(TARVEX_PLATFORMS linux win32)

# tarvex_platform_sources(TARGET [FOLDER DIR] [SUFFIX SUFFIX] [NAMES NAME...])
# Adds this platform's files to TARGET, paths relative to the current source
# folder. FOLDER DIR: every .cpp file of DIR/<platform>/. NAMES: for each
# NAME, NAME_<platform>SUFFIX.cpp (SUFFIX is _test for a test's file). A name
# that only another platform has a file for adds nothing; a name that no
# platform has a file for is a mistake and stops the configure.
function(tarvex_platform_sources target)
  cmake_parse_arguments(ARG "" "FOLDER;SUFFIX" "NAMES" ${ARGN})
  set(here ${CMAKE_CURRENT_SOURCE_DIR})
  if(DEFINED ARG_FOLDER)
    file(GLOB files CONFIGURE_DEPENDS ${here}/${ARG_FOLDER}/${TARVEX_PLATFORM}/*.cpp)
    if(NOT files)
      message(FATAL_ERROR "${target}: no .cpp file in ${ARG_FOLDER}/${TARVEX_PLATFORM}/")
    endif()
    target_sources(${target} PRIVATE ${files})
  endif()
  foreach(name IN LISTS ARG_NAMES)
    set(known FALSE)
    foreach(platform IN LISTS TARVEX_PLATFORMS)
      set(file ${here}/${name}_${platform}${ARG_SUFFIX}.cpp)
      if(EXISTS ${file})
        set(known TRUE)
        if(platform STREQUAL TARVEX_PLATFORM)
          target_sources(${target} PRIVATE ${file})
        endif()
      endif()
    endforeach()
    if(NOT known)
      message(FATAL_ERROR "${target}: no platform has ${name}_<platform>${ARG_SUFFIX}.cpp")
    endif()
  endforeach()
endfunction()
