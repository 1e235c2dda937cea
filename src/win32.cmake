# SPDX-License-Identifier: Apache-2.0
# The Windows build of the module: the export table (names and ordinals) and
# the resources, the display-name string table and the version block.
target_sources(Tarvex PRIVATE module/Tarvex.def module/Tarvex.rc)
set_source_files_properties(module/Tarvex.rc PROPERTIES COMPILE_DEFINITIONS
  "TARVEX_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};TARVEX_VERSION_MINOR=${PROJECT_VERSION_MINOR};TARVEX_VERSION_PATCH=${PROJECT_VERSION_PATCH};TARVEX_COPYRIGHT_YEAR=${TARVEX_COPYRIGHT_YEAR}")
target_link_libraries(tarvex_core PUBLIC tarvex_windows_lean)
# The Microsoft-shaped last slot, which ptz_drv_win32.cpp defines under the
# same condition as tarvex.h declares it (empty for other Windows compilers).
target_sources(tarvex_core PRIVATE driver/ptz_drv_win32.cpp)
