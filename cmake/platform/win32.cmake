# SPDX-License-Identifier: Apache-2.0
# The Windows build, project-wide.

# Tarvex.rc: the display-name string table and the version block.
enable_language(RC)

# A cross build runs its programs (test discovery, ctest) under Wine, in a
# private prefix (the presets share one, so that one wineserver serves both
# Windows builds).
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(TARVEX_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix CACHE PATH
      "Wine prefix the Windows test programs run in")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${TARVEX_WINEPREFIX})
endif()

set(TARVEX_PLATFORM_PARTS)

# <windows.h> through shared/windows_lean.h, for the module, the tool and
# the Windows tests alike. The folder holds nothing else: the tool may
# include nothing of the module's but its public header.
add_library(tarvex_windows_lean INTERFACE)
target_include_directories(tarvex_windows_lean INTERFACE ${PROJECT_SOURCE_DIR}/shared)
