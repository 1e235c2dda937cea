# SPDX-License-Identifier: Apache-2.0
# The Linux build, project-wide.

# The man page and the completion are made by running the built tool.
set(TARVEX_PLATFORM_PARTS)
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND TARVEX_PLATFORM_PARTS tools/tarvex/doc)
endif()
