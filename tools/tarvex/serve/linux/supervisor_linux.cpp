// SPDX-License-Identifier: Apache-2.0
// The supervisor's socket: an AF_UNIX datagram socket, by path or, with a
// leading '@', in the abstract namespace.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "serve/supervisor.h"

namespace tarvex::cli::serve {

bool NotifySupervisor(const std::string& socket, const std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.size() < 2 || socket.size() >= sizeof address.sun_path) return false;
  if (socket[0] != '/' && socket[0] != '@') return false;
  std::memcpy(address.sun_path, socket.data(), socket.size());
  // An abstract name starts with a zero byte and is as long as it is.
  if (socket[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size() +
                                             (socket[0] == '@' ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Never waits: the writer's thread pings, and a supervisor that stops
  // reading would otherwise stall the line, its stops too, once its
  // socket's queue is full. A message it has no room for is dropped.
  const ssize_t sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&address), length);
  ::close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

bool WatchdogIsOurs(const char* pid) {
  if (pid == nullptr) return true;
  return std::to_string(::getpid()) == pid;
}

void AddHangUp(asio::signal_set& signals) { signals.add(SIGHUP); }

}  // namespace tarvex::cli::serve
