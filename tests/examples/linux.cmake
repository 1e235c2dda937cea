# SPDX-License-Identifier: Apache-2.0
# The README's loading example, written against dlopen: built in the tree
# and run against the build's module.
set(snippet ${CMAKE_CURRENT_BINARY_DIR}/readme_snippet.cpp)
add_custom_command(OUTPUT ${snippet}
  COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/docs/host.md -DOUT=${snippet}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/extract_readme_snippet.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/host.md ${CMAKE_CURRENT_SOURCE_DIR}/extract_readme_snippet.cmake
  COMMENT "Taking the loading example out of docs/host.md")
add_executable(readme_snippet ${snippet} readme_line_stub.cpp)
target_include_directories(readme_snippet PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(readme_snippet PRIVATE ${CMAKE_DL_LIBS})
tarvex_warnings(readme_snippet)
add_dependencies(readme_snippet Tarvex)
add_test(NAME readme_loading_example
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:readme_snippet> -DMODULE=$<TARGET_FILE:Tarvex>
          -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR}/readme_snippet_run
          -P ${CMAKE_CURRENT_SOURCE_DIR}/check_readme_snippet.cmake)
