// SPDX-License-Identifier: Apache-2.0
// What the server tells the program that supervises it, in the systemd
// notification protocol: READY=1 once clients can connect, STATUS= with
// the line's state, WATCHDOG=1 from the writer's loop (so a writer stuck
// on the line stops the pings and the supervisor restarts the server),
// STOPPING=1 at shutdown. Each message is one datagram on the AF_UNIX
// socket named by NOTIFY_SOCKET ("@name": an abstract one); written here
// rather than taken from libsystemd, as it is a few lines and the tool
// needs no library for it. Without NOTIFY_SOCKET every call does nothing.
//
// Threads: every member may be called from any thread.
#ifndef TARVEX_TOOLS_SERVE_SUPERVISOR_H
#define TARVEX_TOOLS_SERVE_SUPERVISOR_H

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <string>

namespace tarvex::cli::serve {

class Supervisor {
 public:
  // `socket`: where to send (empty: nowhere); `watchdog`: the time the
  // supervisor allows between two pings (zero: it wants none).
  Supervisor(std::string socket, std::chrono::microseconds watchdog);
  // The process's own, from NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID.
  static Supervisor& Process();

  void Ready(const std::string& status);
  void Status(const std::string& status);
  void Stopping();
  // WATCHDOG=1 when a quarter of the watchdog's time has passed since the
  // last one; cheap enough for every turn of the writer's loop.
  void Alive();
  // How long a loop that calls Alive may wait between two calls.
  std::chrono::milliseconds AliveEvery() const;

 private:
  void Send(const std::string& message) const;
  std::string socket_;
  std::chrono::microseconds watchdog_;
  std::atomic<long long> lastPing_{0};  // steady-clock microseconds
};

// The platform's half (serve/linux/, serve/win32/).
// Sends `message` as one datagram to `socket`; false when it could not.
bool NotifySupervisor(const std::string& socket, const std::string& message);
// Whether WATCHDOG_PID's value names this process (unset: it does).
bool WatchdogIsOurs(const char* pid);
// Adds the hang-up signal where the system has one: a closed terminal
// then stops the cameras as SIGTERM does, instead of killing the server
// with heads moving.
void AddHangUp(asio::signal_set& signals);

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_SUPERVISOR_H
