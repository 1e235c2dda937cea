# SPDX-License-Identifier: Apache-2.0
# The platform the build is for, as the one word its files carry in their
# names: linux (src/platform/linux/, *_linux.cpp) or win32. Every platform
# choice of the build reads TARVEX_PLATFORM, in a platform's file only: a
# folder whose build differs by platform keeps the difference in
# <platform>.cmake beside its CMakeLists.txt, and the project's cmake/Tarvex*
# files theirs in cmake/platform/ (<platform>.cmake, <platform>-<part>.cmake).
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
# NAME, NAME_<platform>SUFFIX.cpp (SUFFIX is _test for a test's file), which
# every platform has: a name missing one platform's file stops the configure
# of every platform, naming the file. A file that one platform alone has is
# added by that platform's <platform>.cmake.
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
  set(missing)
  foreach(name IN LISTS ARG_NAMES)
    foreach(platform IN LISTS TARVEX_PLATFORMS)
      set(file ${name}_${platform}${ARG_SUFFIX}.cpp)
      if(NOT EXISTS ${here}/${file})
        list(APPEND missing ${file})
      elseif(platform STREQUAL TARVEX_PLATFORM)
        target_sources(${target} PRIVATE ${here}/${file})
      endif()
    endforeach()
  endforeach()
  if(missing)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${here})
    list(TRANSFORM missing PREPEND "${folder}/")
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "${target}: platform file missing: ${missing}")
  endif()
endfunction()
