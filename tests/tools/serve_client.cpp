// SPDX-License-Identifier: Apache-2.0
#include "serve_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

ServeClient::ServeClient(const std::string& where, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while ((fd_ = Connect(where)) < 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

ServeClient::~ServeClient() { Close(); }

void ServeClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ServeClient::Write(const std::string& text) {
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

bool ServeClient::ReadLine(std::string* line, int timeoutMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      lines_.push_back(*line);
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0 || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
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

}  // namespace tarvex::testing
