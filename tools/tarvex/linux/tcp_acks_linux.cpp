// SPDX-License-Identifier: Apache-2.0
// TCP_QUICKACK, and SIOCOUTQ's count of bytes not yet acknowledged.
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "net/tcp_acks.h"

namespace tarvex::cli::platform {

void AckAtOnce(asio::generic::stream_protocol::socket& socket) {
  const int on = 1;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

long UnacknowledgedBytes(asio::generic::stream_protocol::socket& socket) {
  int queued = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

}  // namespace tarvex::cli::platform
