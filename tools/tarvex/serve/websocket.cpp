// SPDX-License-Identifier: Apache-2.0
#include "serve/websocket.h"

namespace tarvex::cli::serve::ws {

namespace {

http::Response Refused(int status, std::string_view header = "", std::string_view value = "") {
  http::Response response = http::Error(status);
  if (!header.empty()) response.headers.emplace_back(header, value);
  response.close = true;
  return response;
}

}  // namespace

http::Response OpenHandshake(const http::Request& request) {
  if (request.minor == 0) return Refused(400);
  if (!http::HasToken(request.Header("upgrade"), "websocket") ||
      !http::HasToken(request.Header("connection"), "upgrade"))
    return Refused(426, "Upgrade", "websocket");
  if (request.Header("sec-websocket-version") != "13")
    return Refused(426, "Sec-WebSocket-Version", "13");
  int keys = 0;
  const std::string key = request.Header("sec-websocket-key", &keys);
  if (keys != 1 || !WebSocketKeyValid(key)) return Refused(400);
  const std::optional<std::string> accept = WebSocketAccept(key);
  if (!accept) return Refused(501);
  http::Response response;
  response.status = 101;
  response.upgraded = true;
  response.headers = {
      {"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Accept", *accept}};
  return response;
}

FrameRead ReadFrame(std::string_view bytes, size_t maxPayload) {
  FrameRead read;
  if (bytes.size() < 2) return read;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const bool fin = (byte(0) & 0x80) != 0;
  const uint8_t opcode = byte(0) & 0x0F;
  const bool masked = (byte(1) & 0x80) != 0;
  uint64_t length = byte(1) & 0x7F;
  // No extension was agreed: a reserved bit set, an unknown opcode or an
  // unmasked client frame breaks the protocol.
  const bool known = opcode <= 2 || (opcode >= 8 && opcode <= 10);
  if ((byte(0) & 0x70) != 0 || !known || !masked) {
    read.closeWith = kCloseProtocolError;
    return read;
  }
  const bool control = opcode >= 8;
  if (control && (!fin || length > 125)) {
    read.closeWith = kCloseProtocolError;
    return read;
  }
  size_t at = 2;
  const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (bytes.size() < at + extra) return read;
  if (extra > 0) {
    length = 0;
    for (size_t i = 0; i < extra; ++i) length = (length << 8) | byte(at + i);
    at += extra;
  }
  if (length > maxPayload) {
    if (bytes.size() < at + 4) return read;
    read.used = at + 4;
    read.skip = length;
    return read;
  }
  if (bytes.size() < at + 4 + length) return read;
  const uint8_t mask[4] = {byte(at), byte(at + 1), byte(at + 2), byte(at + 3)};
  at += 4;
  Frame frame;
  frame.fin = fin;
  frame.opcode = static_cast<Opcode>(opcode);
  frame.payload.assign(bytes.substr(at, static_cast<size_t>(length)));
  for (size_t i = 0; i < frame.payload.size(); ++i)
    frame.payload[i] ^= static_cast<char>(mask[i & 3]);
  read.used = at + static_cast<size_t>(length);
  read.frame = std::move(frame);
  return read;
}

std::string ServerFrameHeader(Opcode opcode, size_t size) {
  std::string header(1, static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
  if (size < 126) {
    header += static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    header += static_cast<char>(126);
    header += static_cast<char>(size >> 8);
    header += static_cast<char>(size & 0xFF);
  } else {
    header += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      header += static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xFF);
  }
  return header;
}

std::string ServerFrame(Opcode opcode, std::string_view payload) {
  return ServerFrameHeader(opcode, payload.size()) + std::string(payload);
}

std::string CloseStatus(uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

}  // namespace tarvex::cli::serve::ws
