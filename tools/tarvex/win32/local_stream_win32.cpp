// SPDX-License-Identifier: Apache-2.0
// Unix domain sockets are not offered on Windows: the server the line is
// behind listens on TCP there.
#include "net/local_stream.h"
#include "wire/errors.h"

namespace tarvex::cli::platform {

asio::generic::stream_protocol::endpoint LocalStream(const std::string&,
                                                     const std::string& cannot) {
  throw RunError(cannot + "Unix domain sockets are not offered on Windows; use tcp://HOST:PORT");
}

}  // namespace tarvex::cli::platform
