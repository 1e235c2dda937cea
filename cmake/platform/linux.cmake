# SPDX-License-Identifier: Apache-2.0
# The Linux build, project-wide.

# The man page and the completion are made by running the built tool.
set(TARVEX_PLATFORM_PARTS)
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND TARVEX_PLATFORM_PARTS tools/tarvex/doc)
endif()
# The fuzz targets drive the Linux store and threads: libFuzzer programs, or
# replays of their corpus among the tests.
if(TARVEX_BUILD_TESTS OR TARVEX_BUILD_FUZZERS)
  list(APPEND TARVEX_PLATFORM_PARTS fuzz)
endif()
