# SPDX-License-Identifier: Apache-2.0
# The Linux build of the core and the module.

# Without this, template statics become GNU "unique" symbols and dlclose can
# never unmap the module.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")  # clang makes no such symbols
  target_compile_options(tarvex_core PUBLIC -fno-gnu-unique)
endif()
find_package(Threads REQUIRED)
target_link_libraries(tarvex_core PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

# The five exports, named in a version script, and the version note that
# `tarvex info` reads from the file.
set(version_script ${CMAKE_CURRENT_SOURCE_DIR}/module/tarvex.map)
target_sources(Tarvex PRIVATE module/version_note_elf.cpp)
set_source_files_properties(module/version_note_elf.cpp PROPERTIES COMPILE_DEFINITIONS
  "TARVEX_VERSION=\"${PROJECT_VERSION}\"")
target_link_options(Tarvex PRIVATE
  -Wl,--version-script=${version_script} -Wl,--no-undefined -Wl,-z,defs)
set_property(TARGET Tarvex APPEND PROPERTY LINK_DEPENDS ${version_script})
