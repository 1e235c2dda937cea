// SPDX-License-Identifier: Apache-2.0
// The socket under a network line, on the line's Asio context: a byte
// stream (one backend for every stream socket: TCP and Unix domain
// sockets, as generic stream endpoints) or datagrams (UDP). The line above sees
// reads, whole writes and a close, and knows nothing of which it has.
#ifndef TARVEX_TOOLS_NET_TRANSPORT_H
#define TARVEX_TOOLS_NET_TRANSPORT_H

#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "line/line_address.h"

namespace tarvex::cli {

class Transport {
 public:
  using Handler = std::function<void(const std::error_code&, size_t)>;
  virtual ~Transport() = default;
  // One read of what there is into `buffer`.
  virtual void StartRead(asio::mutable_buffer buffer, Handler done) = 0;
  // Writes `piece` whole: on a datagram socket one datagram a piece.
  virtual void StartWrite(asio::const_buffer piece, Handler done) = 0;
  // Called after each read: a stream acknowledges what came at once.
  virtual void AfterRead() {}
  // Bytes written that the peer has not acknowledged; -1 where that cannot
  // be told (datagrams, some systems).
  virtual long Unacknowledged() { return -1; }
  virtual void Close() = 0;
};

// A wait for messages: 3000 as "3 s", 1500 as "1500 ms".
std::string SecondsText(int ms);

// Connects to `address` on `context`, running it until done or
// connectTimeoutMs: a stream for tcp://, rfc2217:// and unix://, a UDP socket that
// sends to it for udp://, or with `bind` one that takes datagrams from
// anyone at it. Throws RunError in plain words: nothing listens, a name that
// does not resolve, no answer in time.
std::unique_ptr<Transport> OpenTransport(asio::io_context& context, const LineAddress& address,
                                         int connectTimeoutMs, bool bind);

// The backends, for OpenTransport. A stream socket connected to the first
// of `to` that answers, within leftMs (messages name connectTimeoutMs, the
// whole wait); `cannot` begins every message.
std::unique_ptr<Transport> ConnectStream(
    asio::io_context& context, const std::vector<asio::generic::stream_protocol::endpoint>& to,
    int leftMs, int connectTimeoutMs, const std::string& cannot);
// A UDP socket that sends to `at`, or with `bind` takes datagrams there.
std::unique_ptr<Transport> OpenDatagram(asio::io_context& context,
                                        const asio::ip::udp::endpoint& at, bool bind,
                                        const std::string& cannot);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_NET_TRANSPORT_H
