# SPDX-License-Identifier: Apache-2.0
# Packages, all named from project(VERSION). A Linux build makes the Debian
# package and a .tar.gz (`cpack` in the build folder); a Windows build writes
# the configuration of the one .zip that holds both Windows builds, which
# scripts/package.sh fills from the win32 and win64 installs.
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VENDOR "Tarvex developers")
set(CPACK_PACKAGE_CONTACT "${TARVEX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "protocol driver module for PTZ camera heads on a serial line")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvex is a driver module that camera applications load at run time to\n"
    "drive pan-tilt-zoom camera heads on a 9600 bit/s serial line: it turns\n"
    "host command codes into 7-byte frames, keeps each camera's speed and\n"
    "runs preset tours. The package holds the module, its header for host\n"
    "developers (with a CMake package and a pkg-config file) and tarvex, a\n"
    "command-line host for trying a camera head and watching a bus.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The licence: its text for the generators that show or carry one (the
# Debian package has its copyright file, TarvexInstall.cmake).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE Apache-2.0)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(TARVEX_PLATFORM STREQUAL "win32")
  # Both Windows builds in one archive: x86/ and x64/ each hold tarvex.exe
  # and Tarvex.dll; the header, the CMake package, the examples and the
  # documents are shared.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/WindowsZip.cmake.in
                   ${PROJECT_BINARY_DIR}/package/WindowsZip.cmake @ONLY)
    # The archive's CMake package, which serves a host of either word size.
    set(zip_cmake ${PROJECT_BINARY_DIR}/package/zip/cmake)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/TarvexZipConfig.cmake.in
                   ${zip_cmake}/TarvexConfig.cmake COPYONLY)
    write_basic_package_version_file(${zip_cmake}/TarvexConfigVersion.cmake
      VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  endif()
  return()
endif()

set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_FILE_NAME tarvex-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the binaries' own needs (the C runtime and libstdc++).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/TarvexCPackOptions.cmake)
include(CPack)
