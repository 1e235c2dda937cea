// SPDX-License-Identifier: Apache-2.0
// What a TCP connection's acknowledgements say and how soon they go, past
// what Asio offers: the system calls are the platform's (linux/, win32/).
#ifndef TARVEX_TOOLS_NET_TCP_ACKS_H
#define TARVEX_TOOLS_NET_TCP_ACKS_H

#include <asio/generic/stream_protocol.hpp>

namespace tarvex::cli::platform {

// Acknowledges what arrives at once instead of after the delayed
// acknowledgement's wait, so that a peer whose small writes Nagle's
// algorithm holds back is not held for it. Linux leaves this mode by
// itself: call it after every read. Nothing where the system lacks it.
void AckAtOnce(asio::generic::stream_protocol::socket& socket);

// Bytes written that the peer has not acknowledged yet; -1 where the system
// cannot tell.
long UnacknowledgedBytes(asio::generic::stream_protocol::socket& socket);

}  // namespace tarvex::cli::platform

#endif  // TARVEX_TOOLS_NET_TCP_ACKS_H
