// SPDX-License-Identifier: Apache-2.0
#include "net_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "net/telnet.h"

namespace tarvex::testing {

namespace {

using namespace cli::telnet;

void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace

int Listen(int backlog, int receiveBuffer, uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, backlog);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

NetPeer::NetPeer(PeerScript script) : script_(script) {
  listener_ = Listen(4, script_.takeNothing ? 1024 : 0, &port_);
  thread_ = std::thread([this] { Serve(); });
}

NetPeer::~NetPeer() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string NetPeer::Url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

void NetPeer::Serve() {
  pollfd wait{listener_, POLLIN, 0};
  while (!stop_ && ::poll(&wait, 1, 50) == 0) {
  }
  if (stop_) return;
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  const bool telnet = script_.kind != PeerScript::Kind::kRaw;
  Reader reader;
  // The server's options are in force from the start, as a port server's
  // are: a client that asks gets its answer.
  std::vector<uint8_t> buffer(4096);
  while (!stop_) {
    // A server that takes nothing still answers the negotiation first.
    bool deaf = false;
    if (script_.takeNothing) {
      std::lock_guard<std::mutex> hold(mutex_);
      deaf = !telnet || settings_.size() >= 10;
    }
    pollfd p{client, POLLIN, 0};
    if (deaf) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      clientClosed_ = true;
      closedAt_ = std::chrono::steady_clock::now();
      changed_.notify_all();
      break;
    }
    std::vector<uint8_t> line;
    std::vector<Command> commands;
    if (telnet) {
      reader.Feed(buffer.data(), static_cast<size_t>(n), &line, &commands);
    } else {
      line.assign(buffer.begin(), buffer.begin() + n);
    }
    std::vector<uint8_t> answer;
    for (const Command& c : commands) {
      const bool comPort = script_.kind == PeerScript::Kind::kComPort;
      if (c.verb == kWill) {
        const bool agree = c.option == kBinary || (comPort && c.option == kComPort);
        Append(&answer, Verb(agree ? kDo : kDont, c.option));
      } else if (c.verb == kDo) {
        const bool agree = c.option == kBinary && script_.binaryToClient;
        Append(&answer, Verb(agree ? kWill : kWont, c.option));
      } else if (c.verb == kSb && comPort && c.option == kComPort && !c.payload.empty()) {
        const uint8_t code = c.payload[0];
        const uint32_t asked = static_cast<uint32_t>(ComValue(code, c.payload));
        {
          std::lock_guard<std::mutex> hold(mutex_);
          settings_.emplace_back(code, asked);
        }
        if (!script_.answerSettings) continue;
        uint32_t value = asked;
        if (asked == 0)
          value = code == kSetBaudRate   ? 2400
                  : code == kSetControl  ? 1
                  : code == kSetDataSize ? 8
                                         : 1;
        if (code == kSetBaudRate && script_.keepSpeed != 0) value = script_.keepSpeed;
        Append(&answer, Subnegotiation(kComPort, ComSetting(code + kServerReply, value)));
      }
    }
    if (!answer.empty()) SendAll(client, answer);
    std::lock_guard<std::mutex> hold(mutex_);
    if (!line.empty()) lastByte_ = std::chrono::steady_clock::now();
    received_.insert(received_.end(), line.begin(), line.end());
    changed_.notify_all();
    if (script_.closeAfterBytes >= 0 &&
        received_.size() >= static_cast<size_t>(script_.closeAfterBytes))
      break;
  }
  ::close(client);
}

std::vector<uint8_t> NetPeer::Received() {
  std::lock_guard<std::mutex> hold(mutex_);
  return received_;
}

bool NetPeer::WaitForBytes(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return received_.size() >= count; });
}

std::vector<std::pair<int, uint32_t>> NetPeer::Settings() {
  std::lock_guard<std::mutex> hold(mutex_);
  return settings_;
}

bool NetPeer::WaitForClientClose(int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return clientClosed_; });
}

std::chrono::steady_clock::duration NetPeer::HeldAfterLastByte() {
  std::lock_guard<std::mutex> hold(mutex_);
  return closedAt_ - lastByte_;
}

DeafListener::DeafListener() {
  listener_ = Listen(0, 0, &port_);
  // Fill the queue: with backlog 0 one or two connections that nobody
  // accepts are enough; later SYNs are dropped.
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

DeafListener::~DeafListener() {
  for (const int fd : fillers_) ::close(fd);
  ::close(listener_);
}

uint16_t FreePort() {
  uint16_t port = 0;
  const int fd = Listen(1, 0, &port);
  ::close(fd);
  return port;
}

}  // namespace tarvex::testing
