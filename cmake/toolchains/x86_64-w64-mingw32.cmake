# SPDX-License-Identifier: Apache-2.0
# Cross build of the Windows module and its tests with MinGW-w64 (x86_64).
set(tarvex_processor x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
