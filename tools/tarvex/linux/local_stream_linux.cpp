// SPDX-License-Identifier: Apache-2.0
#include <asio.hpp>

#include "net/local_stream.h"
#include "wire/errors.h"

namespace tarvex::cli::platform {

asio::generic::stream_protocol::endpoint LocalStream(const std::string& path,
                                                     const std::string& cannot) {
  // sun_path's size, its terminating zero included.
  if (path.size() >= 108) throw RunError(cannot + "the socket's path is longer than 107 bytes");
  return asio::generic::stream_protocol::endpoint(asio::local::stream_protocol::endpoint(path));
}

}  // namespace tarvex::cli::platform
