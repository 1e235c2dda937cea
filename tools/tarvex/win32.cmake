# SPDX-License-Identifier: Apache-2.0
# GetFileVersionInfo, for the module's version resource.
target_link_libraries(tarvex_tool_core PUBLIC version tarvex_windows_lean)
# The tool's version block, as the module has one (added to the tool's own
# sources).
set(tarvex_platform_tool_sources win32/tarvex.rc)
set_source_files_properties(win32/tarvex.rc PROPERTIES COMPILE_DEFINITIONS
  "TARVEX_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};TARVEX_VERSION_MINOR=${PROJECT_VERSION_MINOR};TARVEX_VERSION_PATCH=${PROJECT_VERSION_PATCH};TARVEX_COPYRIGHT_YEAR=${TARVEX_COPYRIGHT_YEAR}")
