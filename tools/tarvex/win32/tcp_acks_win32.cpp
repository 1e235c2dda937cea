// SPDX-License-Identifier: Apache-2.0
// Nothing asked of Windows here: it has no per-read quick acknowledgement,
// and the drain before a close falls back on its allowance when the bytes
// in flight cannot be told.
#include "net/tcp_acks.h"

namespace tarvex::cli::platform {

void AckAtOnce(asio::generic::stream_protocol::socket&) {}

long UnacknowledgedBytes(asio::generic::stream_protocol::socket&) { return -1; }

}  // namespace tarvex::cli::platform
