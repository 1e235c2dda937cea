// SPDX-License-Identifier: Apache-2.0
#include "serve_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "record_schema.h"

namespace tarvex::testing {

namespace {

using Clock = std::chrono::steady_clock;

int Connect(const std::string& where) {
  if (where.rfind("unix:", 0) == 0) {
    const std::string path = where.substr(5);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(where.substr(4))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

ServeClient::ServeClient(const std::string& where, int timeoutMs, const std::string& headers) {
  const bool ws = where.rfind("ws:", 0) == 0;
  const std::string target = ws ? "tcp:" + where.substr(3) : where;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while ((fd_ = Connect(target)) < 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ws && fd_ >= 0 && !OpenWebSocket(std::stoi(where.substr(3)), headers)) Close();
}

// The opening handshake with the key and answer of RFC 6455's own example.
bool ServeClient::OpenWebSocket(int port, const std::string& headers) {
  WriteRaw("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           headers + "\r\n");
  const auto until = Clock::now() + std::chrono::seconds(5);
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!Fill(until)) return false;
  const std::string head = buffer_.substr(0, end + 4);
  buffer_.erase(0, end + 4);
  if (head.size() > 12) handshakeStatus_ = std::atoi(head.c_str() + 9);
  webSocket_ =
      head.rfind("HTTP/1.1 101 ", 0) == 0 &&
      head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n") != std::string::npos;
  return webSocket_;
}

ServeClient::~ServeClient() { Close(); }

void ServeClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ServeClient::Write(const std::string& text) {
  if (!webSocket_) {
    WriteRaw(text);
    return;
  }
  std::string frames;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string message = text.substr(at, end - at);
    // A browser's frame: FIN and text, the mask bit, the length, the mask.
    frames += static_cast<char>(0x81);
    if (message.size() < 126) {
      frames += static_cast<char>(0x80 | message.size());
    } else if (message.size() <= 0xFFFF) {
      frames += static_cast<char>(0x80 | 126);
      frames += static_cast<char>(message.size() >> 8);
      frames += static_cast<char>(message.size() & 0xFF);
    } else {
      frames += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8)
        frames += static_cast<char>((static_cast<uint64_t>(message.size()) >> shift) & 0xFF);
    }
    const char mask[4] = {'\x37', '\xfa', '\x21', '\x3d'};
    frames.append(mask, 4);
    for (size_t i = 0; i < message.size(); ++i)
      frames += static_cast<char>(message[i] ^ mask[i & 3]);
    at = end + 1;
  }
  WriteRaw(frames);
}

void ServeClient::WriteRaw(const std::string& text) {
  size_t at = 0;
  while (fd_ >= 0 && at < text.size()) {
    const ssize_t n = ::send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

ServeClient::Flooded ServeClient::Flood(const std::string& line, int stallMs, int untilMs) {
  Flooded flooded;
  std::string chunk;
  while (chunk.size() < 65536) chunk += line;
  const auto until = Clock::now() + std::chrono::milliseconds(untilMs);
  auto progress = Clock::now();
  size_t at = 0;  // into the chunk, so that lines stay whole on the wire
  while (fd_ >= 0 && Clock::now() < until &&
         Clock::now() - progress < std::chrono::milliseconds(stallMs)) {
    const ssize_t n =
        ::send(fd_, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      flooded.bytes += static_cast<size_t>(n);
      at = (at + static_cast<size_t>(n)) % chunk.size();
      progress = Clock::now();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 20);
    } else {
      flooded.failed = true;
      break;
    }
  }
  return flooded;
}

bool ServeClient::Fill(const Clock::time_point& until) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0 || fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left)) <= 0) return true;
  char chunk[65536];
  const ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n <= 0) {
    closedByServer_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

namespace {

// A server frame's payload when whole: unmasked, its length 7, 16 or 64
// bits; -1 while more is needed.
long FrameLength(const std::string& bytes, size_t* header) {
  if (bytes.size() < 2) return -1;
  const uint8_t first = static_cast<uint8_t>(bytes[1]) & 0x7F;
  *header = first == 126 ? 4 : first == 127 ? 10 : 2;
  if (bytes.size() < *header) return -1;
  uint64_t length = first;
  if (first >= 126) {
    length = 0;
    for (size_t i = 2; i < *header; ++i) length = (length << 8) | static_cast<uint8_t>(bytes[i]);
  }
  return bytes.size() < *header + length ? -1 : static_cast<long>(length);
}

}  // namespace

bool ServeClient::ReadLine(std::string* line, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (webSocket_) {
      size_t header = 0;
      const long length = FrameLength(buffer_, &header);
      if (length >= 0) {
        const uint8_t opcode = static_cast<uint8_t>(buffer_[0]) & 0x0F;
        const std::string payload = buffer_.substr(header, static_cast<size_t>(length));
        buffer_.erase(0, header + static_cast<size_t>(length));
        if (opcode == 8) {
          closeCode_ = payload.size() >= 2 ? (static_cast<uint8_t>(payload[0]) << 8) |
                                                 static_cast<uint8_t>(payload[1])
                                           : 1005;
          return false;
        }
        if (opcode == 10) lastPong_ = payload;
        if (opcode != 1) continue;
        *line = payload;
        lines_.push_back(*line);
        return true;
      }
    } else if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      lines_.push_back(*line);
      return true;
    }
    if (!Fill(until)) return false;
  }
}

json ServeClient::NextReply(int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (!ReadLine(&line, static_cast<int>(std::max<long long>(left, 0)))) return nullptr;
    json record = json::parse(line, nullptr, false);
    if (record.is_discarded()) return nullptr;
    if (record.value("type", "") == "event") {
      events_.push_back(record);
      continue;
    }
    return record;
  }
}

json ServeClient::Call(json request, int timeoutMs) {
  if (!request.contains("id")) request["id"] = nextId_++;
  Write(request.dump() + "\n");
  return NextReply(timeoutMs);
}

json ServeClient::NextEvent(const std::string& name, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (name.empty() || events_[i].value("event", "") == name) {
        json event = events_[i];
        events_.erase(events_.begin() + static_cast<long>(i));
        return event;
      }
    }
    std::string line;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (!ReadLine(&line, static_cast<int>(std::max<long long>(left, 0)))) return nullptr;
    json record = json::parse(line, nullptr, false);
    if (!record.is_discarded() && record.value("type", "") == "event") events_.push_back(record);
  }
}

// --- docs/serve.md -------------------------------------------------------

namespace {

const RecordSchema& Schema() {
  static const RecordSchema schema(TARVEX_SERVE_DOC);
  return schema;
}

}  // namespace

std::vector<std::string> CheckServeRecord(const std::string& line) {
  std::vector<std::string> out = Schema().Check(line);
  for (std::string& problem : out) problem += " in " + line;
  return out;
}

std::vector<std::string> CheckServeDocument() {
  std::vector<std::string> out = Schema().problems();
  if (Schema().records().size() < 3) out.push_back("docs/serve.md lacks its records");
  for (const auto& [section, example] : Schema().examples())
    for (const std::string& problem : Schema().Check(example))
      out.push_back("example " + example + ": " + problem);
  return out;
}

NotifySocket::NotifySocket(const std::string& name) : path_(name) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() >= sizeof address.sun_path) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

NotifySocket::~NotifySocket() {
  if (fd_ < 0) return;
  ::close(fd_);
  if (path_[0] != '@') ::unlink(path_.c_str());
}

std::string NotifySocket::Next(int ms) {
  pollfd ready{fd_, POLLIN, 0};
  if (fd_ < 0 || ::poll(&ready, 1, std::max(ms, 0)) != 1) return "";
  char buffer[4096];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) return "";
  messages_.emplace_back(buffer, static_cast<size_t>(n));
  return messages_.back();
}

std::vector<std::string> NotifySocket::During(int ms) {
  const size_t from = messages_.size();
  WaitFor("", ms);
  return {messages_.begin() + static_cast<long>(from), messages_.end()};
}

bool NotifySocket::WaitFor(const std::string& part, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    const std::string message = Next(static_cast<int>(left.count()) + 1);
    if (!part.empty() && message.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string Soap(int port, const std::string& body) {
  const std::string envelope =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>" + body +
      "</s:Body></s:Envelope>";
  const std::string request =
      "POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nConnection: "
      "close\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
      std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace tarvex::testing
