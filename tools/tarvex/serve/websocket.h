// SPDX-License-Identifier: Apache-2.0
// The WebSocket protocol (RFC 6455) as pure functions over bytes: the
// opening handshake's answer and the frames, for the JSON lines' `/ws`.
// Nothing here touches a socket.
#ifndef TARVEX_TOOLS_SERVE_WEBSOCKET_H
#define TARVEX_TOOLS_SERVE_WEBSOCKET_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serve/http.h"

namespace tarvex::cli::serve::ws {

// The answer to `GET /ws`: 101 when the request opens a WebSocket, else
// the error a browser shows (400, 426, 501), which closes.
http::Response OpenHandshake(const http::Request& request);

// The Sec-WebSocket-Accept value for a client's key; none where the
// platform has no SHA-1 (its build refuses --http).
std::optional<std::string> WebSocketAccept(const std::string& key);
// Whether this build serves WebSockets (--http).
bool HaveWebSocket();
// Whether the base64 key decodes to the 16 bytes the protocol asks.
bool WebSocketKeyValid(const std::string& key);

enum class Opcode : uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

// Close status codes (RFC 6455 section 7.4.1).
constexpr uint16_t kCloseNormal = 1000;
constexpr uint16_t kCloseProtocolError = 1002;
constexpr uint16_t kCloseUnsupported = 1003;
constexpr uint16_t kClosePolicy = 1008;
constexpr uint16_t kCloseTooBig = 1009;

struct Frame {
  bool fin = false;
  Opcode opcode = Opcode::kText;
  std::string payload;  // unmasked
};
struct FrameRead {
  // Bytes used from the front of the input: 0 while the frame is not whole.
  size_t used = 0;
  std::optional<Frame> frame;
  // Set when the input breaks the protocol: the connection closes with
  // this code.
  uint16_t closeWith = 0;
  // A payload over the bound: `used` is its header's bytes, and this many
  // bytes after it are to be skipped unread.
  uint64_t skip = 0;
};
// Reads one client frame from `bytes`. The payload's length is checked
// against `maxPayload` from the header alone, before anything is kept.
FrameRead ReadFrame(std::string_view bytes, size_t maxPayload);

// A server frame (never masked) of `opcode` holding `payload`.
std::string ServerFrame(Opcode opcode, std::string_view payload);
// The header alone, for a payload written after it.
std::string ServerFrameHeader(Opcode opcode, size_t payloadSize);
// A close frame's payload: the status code.
std::string CloseStatus(uint16_t code);

}  // namespace tarvex::cli::serve::ws

#endif  // TARVEX_TOOLS_SERVE_WEBSOCKET_H
