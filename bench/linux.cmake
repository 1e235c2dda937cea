# SPDX-License-Identifier: Apache-2.0
# The benchmarks that need pseudo-terminals, the Linux server or its loader.

# The simulated head: its line check and model, and tarvex camera flooded.
add_executable(camera_bench camera_bench.cpp)
target_link_libraries(camera_bench PRIVATE tarvex_camera)
add_dependencies(camera_bench tarvex)
tarvex_warnings(camera_bench)
# What the end-to-end benchmarks share: the line read as the head,
# percentiles, processes started and stopped.
add_library(bench_support STATIC bench_support.cpp)
target_link_libraries(bench_support PUBLIC tarvex_tool_core util)
target_include_directories(bench_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
tarvex_warnings(bench_support)

# tarvex serve end to end: latency against a minimal relay, saturation, 32
# cameras, idle and lagging clients.
add_executable(serve_relay serve_relay.c)
target_compile_options(serve_relay PRIVATE -Wall -Wextra -Werror)
add_executable(serve_bench serve_bench.cpp)
target_link_libraries(serve_bench PRIVATE bench_support)
target_compile_definitions(serve_bench PRIVATE TARVEX_TOOL="$<TARGET_FILE:tarvex>"
  TARVEX_RELAY="$<TARGET_FILE:serve_relay>")
add_dependencies(serve_bench tarvex serve_relay)
tarvex_warnings(serve_bench)

# Network lines: Control to the receiver's last byte over a pseudo-terminal,
# tcp:// and rfc2217://, and listen over rfc2217:// under load.
add_executable(net_line_bench net_line_bench.cpp)
target_link_libraries(net_line_bench PRIVATE tarvex_camera bench_support)
add_dependencies(net_line_bench tarvex Tarvex)
tarvex_warnings(net_line_bench)

# The MQTT front end through a mosquitto broker of its own: command latency
# against the JSON socket, 1,000 cameras' discovery.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(BENCH_MOSQUITTO IMPORTED_TARGET libmosquitto)
endif()
if(BENCH_MOSQUITTO_FOUND)
  add_executable(mqtt_bench mqtt_bench.cpp)
  target_link_libraries(mqtt_bench PRIVATE bench_support PkgConfig::BENCH_MOSQUITTO)
  target_compile_definitions(mqtt_bench PRIVATE TARVEX_TOOL="$<TARGET_FILE:tarvex>")
  add_dependencies(mqtt_bench tarvex)
  tarvex_warnings(mqtt_bench)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/panel_bench.cmake)
