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

# The generators and what they need: cmake/platform/<platform>-packaging.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/platform/${TARVEX_PLATFORM}-packaging.cmake)
