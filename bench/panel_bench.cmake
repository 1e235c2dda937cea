# SPDX-License-Identifier: Apache-2.0
# The browser panel through the built server and headless Chromium: press
# latency against the JSON socket, the page's weight and load time, 50 panels.
# Run by hand; it needs node, puppeteer-core (the browser tests' folder) and
# chromium.
add_executable(panel_bench panel_bench.cpp)
target_link_libraries(panel_bench PRIVATE bench_support)
target_compile_definitions(panel_bench PRIVATE
  TARVEX_TOOL="$<TARGET_FILE:tarvex>"
  TARVEX_PANEL_DRIVER="${CMAKE_CURRENT_SOURCE_DIR}/panel_driver.cjs"
  TARVEX_PANEL_TESTS="${PROJECT_SOURCE_DIR}/tests/tools/panel")
add_dependencies(panel_bench tarvex)
tarvex_warnings(panel_bench)
