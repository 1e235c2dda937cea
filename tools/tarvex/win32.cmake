# GetFileVersionInfo, for the module's version resource.
target_link_libraries(tarvex_tool_core PUBLIC version tarvex_windows_lean)
