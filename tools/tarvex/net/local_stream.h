// SPDX-License-Identifier: Apache-2.0
// The endpoint of a Unix domain stream socket, for the stream backend: the
// platform's (linux/, win32/).
#ifndef TARVEX_TOOLS_NET_LOCAL_STREAM_H
#define TARVEX_TOOLS_NET_LOCAL_STREAM_H

#include <asio/generic/stream_protocol.hpp>
#include <string>

namespace tarvex::cli::platform {

// The endpoint of the socket at `path`. Throws RunError where the system
// has no Unix domain sockets; `cannot` begins the message.
asio::generic::stream_protocol::endpoint LocalStream(const std::string& path,
                                                     const std::string& cannot);

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_NET_LOCAL_STREAM_H
