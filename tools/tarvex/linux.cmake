# SPDX-License-Identifier: Apache-2.0
# Threads for the tool's own threads (the stop-signal watcher among them),
# and dlopen for the module.
find_package(Threads REQUIRED)
target_link_libraries(tarvex_tool_core PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
# The ONVIF front end (pugixml is found on Linux only), linked into the
# server by serve/linux/onvif_front_linux.cpp.
add_subdirectory(onvif)
# --http over TLS, with Debian's OpenSSL (serve/linux/tls_front_linux.cpp).
find_package(OpenSSL REQUIRED)
set(TARVEX_SERVE_FRONT_END_LIBS tarvex_onvif OpenSSL::SSL OpenSSL::Crypto)
# The MQTT front end (libmosquitto is found on Linux only), linked into the
# subcommands, which make it for --mqtt.
add_subdirectory(mqtt)
set(TARVEX_COMMANDS_FRONT_END_LIBS tarvex_mqtt)
