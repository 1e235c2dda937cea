# SPDX-License-Identifier: Apache-2.0
set(module_version ${PROJECT_VERSION})

# The process and terminal helpers are POSIX ones.
add_library(tarvex_tool_process STATIC tool_process.cpp)
target_link_libraries(tarvex_tool_process PUBLIC util)
target_include_directories(tarvex_tool_process PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/tests/support)
tarvex_warnings(tarvex_tool_process)
tarvex_add_test(tool_usage_test SOURCES cli_usage_test.cpp LIBS tarvex_tool_process)
add_dependencies(tool_usage_test tarvex)
target_include_directories(tool_usage_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
tarvex_add_test(tool_roundtrip_test SOURCES decode_roundtrip_test.cpp code_table_test.cpp
  LIBS tarvex_tool_core tarvex_tool_process)
target_compile_definitions(tool_roundtrip_test PRIVATE TARVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(tool_roundtrip_test Tarvex)
# The group table against every place that stops a group.
tarvex_add_test(tool_group_table_test SOURCES group_table_test.cpp
  LIBS tarvex_serve tarvex_tool_process)
add_dependencies(tool_group_table_test Tarvex)
tarvex_add_test(tool_pty_test SOURCES pty_test.cpp pty_line.cpp LIBS tarvex_tool_process util)
target_include_directories(tool_pty_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
add_dependencies(tool_pty_test tarvex)
tarvex_add_test(tool_jog_test SOURCES jog_pty_test.cpp LIBS tarvex_tool_process util)
add_dependencies(tool_jog_test tarvex)
# The simulated head against real hosts on a pseudo-terminal.
tarvex_add_test(tool_camera_pty_test SOURCES camera_pty_test.cpp
  LIBS tarvex_tool_process tarvex_host_support util)
add_dependencies(tool_camera_pty_test tarvex Tarvex)
# Its host calls the driver through its own declaration of the table; the
# sanitizer's dynamic-type check would call that a mismatch.
target_compile_options(tool_camera_pty_test PRIVATE -fno-sanitize=vptr)
tarvex_add_test(tool_decode_stream_test SOURCES decode_stream_test.cpp
  LIBS tarvex_tool_process util)
add_dependencies(tool_decode_stream_test tarvex)
# The records a document describes (docs/json.md, docs/serve.md), and the
# check of a printed line against them.
add_library(tarvex_record_schema STATIC record_schema.cpp)
target_link_libraries(tarvex_record_schema PUBLIC tarvex::json)
target_include_directories(tarvex_record_schema PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
tarvex_warnings(tarvex_record_schema)
# Every --json line of every subcommand against the documented records.
tarvex_add_test(tool_json_schema_test SOURCES json_schema_test.cpp pty_line.cpp
  LIBS tarvex_tool_process tarvex_record_schema tarvex_serve_client util)
target_compile_definitions(tool_json_schema_test PRIVATE
  TARVEX_JSON_DOC="${PROJECT_SOURCE_DIR}/docs/json.md")
add_dependencies(tool_json_schema_test tarvex)
# The ONVIF front end (Linux only, as its library).
add_subdirectory(onvif)
# The MQTT front end (Linux only, as its client library).
add_subdirectory(mqtt)
# The browser panel in headless Chromium.
add_subdirectory(panel)
# The network forms of the scheme table, in every --help that offers them and
# in the tool's guide.
add_test(NAME tool_line_forms_told
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/line_forms_test.sh $<TARGET_FILE:tarvex>
          ${PROJECT_SOURCE_DIR}/docs/tool.md)
# Lines behind serial device servers, against scripted servers on loopback.
tarvex_add_test(tool_net_line_test SOURCES net_line_test.cpp net_peer.cpp
  LIBS tarvex_tool_process tarvex_tool_core)
add_dependencies(tool_net_line_test tarvex Tarvex)
# Through ser2net to the head on a pseudo-terminal, and the head's own
# network form, end to end.
tarvex_add_test(tool_net_head_test SOURCES net_head_test.cpp net_peer.cpp ser2net_process.cpp
  LIBS tarvex_tool_process tarvex_tool_core)
add_dependencies(tool_net_head_test tarvex Tarvex)
# tarvex serve on a pseudo-terminal line with tarvex camera as the bus, and
# every line it sends against docs/serve.md.
add_library(tarvex_serve_client STATIC serve_client.cpp)
target_link_libraries(tarvex_serve_client PUBLIC tarvex::json PRIVATE tarvex_record_schema)
target_compile_definitions(tarvex_serve_client PRIVATE
  TARVEX_SERVE_DOC="${PROJECT_SOURCE_DIR}/docs/serve.md")
tarvex_warnings(tarvex_serve_client)
tarvex_add_test(tool_serve_test SOURCES serve_pty_test.cpp
  LIBS tarvex_serve_client tarvex_tool_process)
add_dependencies(tool_serve_test tarvex Tarvex)
# --http as a browser meets it: the panel's files and HTTP's rules.
add_library(tarvex_http_connection STATIC http_connection.cpp)
find_package(OpenSSL REQUIRED)
target_link_libraries(tarvex_http_connection PUBLIC GTest::gtest PRIVATE OpenSSL::SSL)
tarvex_warnings(tarvex_http_connection)
tarvex_add_test(tool_serve_http_test SOURCES serve_http_test.cpp
  LIBS tarvex_serve_client tarvex_tool_process tarvex_http_connection)
target_compile_definitions(tool_serve_http_test PRIVATE
  TARVEX_PANEL_WWW="${PROJECT_SOURCE_DIR}/tools/tarvex/panel/www")
add_dependencies(tool_serve_http_test tarvex Tarvex)
# Who the panel lets in: logins, sessions, Origin, view-only users.
tarvex_add_test(tool_serve_login_test SOURCES serve_login_test.cpp
  LIBS tarvex_serve_client tarvex_tool_process tarvex_http_connection)
add_dependencies(tool_serve_login_test tarvex Tarvex)
# The server over every line form: pseudo-terminal, the head's own network
# line, ser2net in front of the head.
tarvex_add_test(tool_serve_line_test SOURCES serve_line_test.cpp ser2net_process.cpp net_peer.cpp
  LIBS tarvex_serve_client tarvex_tool_process tarvex_tool_core)
add_dependencies(tool_serve_line_test tarvex Tarvex)
# The server while the stops it writes when the line opens still go out.
tarvex_add_test(tool_serve_launch_test SOURCES serve_launch_test.cpp net_peer.cpp mqtt_broker.cpp
  ser2net_process.cpp
  LIBS tarvex_serve_client tarvex_tool_process tarvex_tool_core)
add_dependencies(tool_serve_launch_test tarvex Tarvex)
# The serial lines a machine has, on a made-up /dev and /sys.
tarvex_add_test(tool_serial_ports_test SOURCES serial_ports_linux_test.cpp LIBS tarvex_tool_core)
# The site end to end: six heads behind ser2net's RFC 2217 accepter, the
# server from its configuration with every front end on (JSON lines on the
# socket, TCP and the panel's WebSocket, ONVIF, MQTT on a mosquitto of its
# own), then the server killed, the line and the broker lost, the server
# frozen under a watchdog.
tarvex_add_test(tool_site_test SOURCES site_test.cpp mqtt_broker.cpp ser2net_process.cpp
  net_peer.cpp LIBS tarvex_serve_client tarvex_tool_process tarvex_tool_core tarvex_http_connection)
target_compile_definitions(tool_site_test PRIVATE
  TARVEX_ONVIF_CLIENTS="${CMAKE_CURRENT_SOURCE_DIR}/onvif/clients")
add_dependencies(tool_site_test tarvex Tarvex)
# The protocol's tests again with the bus's clients on the WebSocket
# (--http, /ws): the same requests, answers, errors and events.
add_test(NAME tool_serve_test_over_websocket
  COMMAND tool_serve_test
    --gtest_filter=ServeRules.*:ServeTimed.*:ServePresets.*:ServeProtocol.BadInput*:ServeLine.*)
set_tests_properties(tool_serve_test_over_websocket PROPERTIES
  ENVIRONMENT "TARVEX_SERVE_TRANSPORT=ws;TARVEX_MODULE=${tarvex_module_path}")
