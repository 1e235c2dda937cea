// SPDX-License-Identifier: Apache-2.0
#include "serve/websocket.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tarvex::cli::serve::ws {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Whether a comma-separated header value holds `token`, in any case.
bool HasToken(const std::string& value, const std::string& token) {
  size_t at = 0;
  while (at <= value.size()) {
    const size_t comma = std::min(value.find(',', at), value.size());
    if (Lower(Trimmed(std::string_view(value).substr(at, comma - at))) == token) return true;
    at = comma + 1;
  }
  return false;
}

std::string Answer(const std::string& status, const std::string& extra = "") {
  const std::string body = status + "\n";
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

struct Request {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

std::optional<Request> ParseHead(std::string_view head) {
  Request request;
  size_t end = head.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = head.substr(0, end);
  const size_t first = line.find(' ');
  const size_t second = line.rfind(' ');
  if (first == std::string_view::npos || second == first) return std::nullopt;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  request.version = line.substr(second + 1);
  for (size_t at = end + 2; at < head.size();) {
    end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    if (field.empty()) break;
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    request.headers.emplace_back(Lower(field.substr(0, colon)),
                                 std::string(Trimmed(field.substr(colon + 1))));
  }
  return request;
}

// Every value of a header, joined as one comma-separated list.
std::string HeaderOf(const Request& request, const std::string& name, int* count = nullptr) {
  std::string value;
  int seen = 0;
  for (const auto& [key, text] : request.headers) {
    if (key != name) continue;
    value += (seen++ > 0 ? "," : "") + text;
  }
  if (count != nullptr) *count = seen;
  return value;
}

}  // namespace

Handshake AnswerHandshake(std::string_view head) {
  const std::optional<Request> request = ParseHead(head);
  if (!request || request->version.rfind("HTTP/1.", 0) != 0)
    return {false, Answer("400 Bad Request")};
  const std::string path = request->target.substr(0, request->target.find('?'));
  // Only /ws so far; the page's files are to be served beside it.
  if (path != "/ws") return {false, Answer("404 Not Found")};
  if (request->method != "GET") return {false, Answer("405 Method Not Allowed", "Allow: GET\r\n")};
  if (request->version == "HTTP/1.0") return {false, Answer("400 Bad Request")};
  if (!HasToken(HeaderOf(*request, "upgrade"), "websocket") ||
      !HasToken(HeaderOf(*request, "connection"), "upgrade"))
    return {false, Answer("426 Upgrade Required", "Upgrade: websocket\r\n")};
  if (HeaderOf(*request, "sec-websocket-version") != "13")
    return {false, Answer("426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n")};
  int keys = 0;
  const std::string key = HeaderOf(*request, "sec-websocket-key", &keys);
  if (keys != 1 || !WebSocketKeyValid(key)) return {false, Answer("400 Bad Request")};
  const std::optional<std::string> accept = WebSocketAccept(key);
  if (!accept) return {false, Answer("501 Not Implemented")};
  return {true,
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
              *accept + "\r\n\r\n"};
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
