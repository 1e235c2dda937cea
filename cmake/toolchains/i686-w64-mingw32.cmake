# SPDX-License-Identifier: Apache-2.0
# Cross build of the Windows module and its tests with MinGW-w64 (i686).
set(tarvex_processor i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
