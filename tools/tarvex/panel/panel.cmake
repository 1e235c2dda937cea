# SPDX-License-Identifier: Apache-2.0
# The browser panel's files (www/), built into the executable: a generated
# source of their bytes, remade when a file changes, and the lookup on it.
file(GLOB panel_www RELATIVE ${CMAKE_CURRENT_LIST_DIR}/www CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/www/*)
list(SORT panel_www)
list(TRANSFORM panel_www PREPEND ${CMAKE_CURRENT_LIST_DIR}/www/ OUTPUT_VARIABLE panel_www_paths)
# Commas between the names: a list's semicolons would split the argument.
list(JOIN panel_www "," panel_www_names)
set(panel_www_source ${CMAKE_CURRENT_BINARY_DIR}/panel/panel_www.cpp)
add_custom_command(OUTPUT ${panel_www_source}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}/www
          -DOUTPUT=${panel_www_source} -DFILES=${panel_www_names}
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake
  DEPENDS ${panel_www_paths} ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake
  COMMENT "Building the panel's files into a source"
  VERBATIM)
add_library(tarvex_panel_files STATIC ${CMAKE_CURRENT_LIST_DIR}/panel_files.cpp
  ${panel_www_source})
target_include_directories(tarvex_panel_files PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}/..>)
tarvex_warnings(tarvex_panel_files)
