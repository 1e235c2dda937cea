# The Linux build, project-wide.

# The example host is written against dlopen (tools/tarvex is the host that
# builds for Windows as well); the man page and the completion are made by
# running the built tool.
set(TARVEX_PLATFORM_PARTS examples)
if(NOT CMAKE_CROSSCOMPILING)
  list(APPEND TARVEX_PLATFORM_PARTS tools/tarvex/doc)
endif()
