// SPDX-License-Identifier: Apache-2.0
// Where the server listens and a client connects, as generic stream
// endpoints so that one socket type serves TCP and, on Linux, Unix domain
// sockets. The Unix half is the platform's (serve/linux/, serve/win32/).
#ifndef TARVEX_TOOLS_SERVE_ENDPOINTS_H
#define TARVEX_TOOLS_SERVE_ENDPOINTS_H

#include <asio.hpp>
#include <string>

namespace tarvex::cli::serve {

using Endpoint = asio::generic::stream_protocol::endpoint;
using Socket = asio::generic::stream_protocol::socket;
using Acceptor = asio::basic_socket_acceptor<asio::generic::stream_protocol>;

// "HOST:PORT", "[V6]:PORT" or a bare port (then 127.0.0.1). Throws
// UsageError.
asio::ip::tcp::endpoint ParseTcpAddress(const std::string& text);

// Whether this platform has Unix domain sockets.
bool HaveLocalSockets();
// The endpoint of a Unix domain socket at `path`. Throws RunError where
// there are none.
Endpoint LocalEndpoint(const std::string& path);
// Makes the socket's folder when it is missing, and removes a socket left
// at `path` by a server that is gone (one that still answers is refused:
// two servers on one line would interleave). Throws RunError.
void PrepareLocalPath(const std::string& path);
// Sets the socket file to mode 0660 (the group's members may connect),
// and its group to `group` when one is named. Throws RunError.
void RestrictLocalPath(const std::string& path, const std::string& group);
void RemoveLocalPath(const std::string& path);
// Raises the limit on open files to what the system allows, so that a
// thousand clients fit. Quiet where it cannot.
void RaiseOpenFileLimit();
// Gives the memory that clients gone have freed back to the system, where
// the allocator would keep it for later.
void ReleaseFreeMemory();

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_ENDPOINTS_H
