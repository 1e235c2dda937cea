# SPDX-License-Identifier: Apache-2.0
# Asio on Windows: Winsock 2, and the Windows 7 interfaces it may use.
target_link_libraries(tarvex_asio INTERFACE ws2_32 mswsock)
target_compile_definitions(tarvex_asio INTERFACE _WIN32_WINNT=0x0601)
# Debian packages the XML parser for Linux only, as a compiled library: the
# parts that read XML (the ONVIF service) are built on Linux only.
set(TARVEX_HAVE_XML OFF)
