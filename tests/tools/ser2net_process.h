// SPDX-License-Identifier: Apache-2.0
// ser2net in the foreground in front of a test's line, with a
// configuration of one connection on loopback; and the start of the other
// programs a test's site runs beside it. POSIX only.
#ifndef TARVEX_TESTS_TOOLS_SER2NET_PROCESS_H
#define TARVEX_TESTS_TOOLS_SER2NET_PROCESS_H

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tool_process.h"

namespace tarvex::testing {

// Whether process `pid` listens on the loopback TCP port.
bool Listening(pid_t pid, uint16_t port);

// Starts the program args[0] (found on PATH) with its output and errors
// appended to `log`, its input /dev/null; its pid, or -1.
pid_t Spawn(std::vector<std::string> args, const std::string& log);
// Sends `signal` to *pid and reaps it; *pid becomes -1.
void End(pid_t* pid, int signal);

class Ser2net {
 public:
  // `accepter` as ser2net names it ("tcp", "telnet(rfc2217),tcp"),
  // `device` the serial device (a pseudo-terminal's slave), `settings`
  // such as "9600n81"; `port` 0 takes a free one. Waits until it listens.
  Ser2net(const std::string& accepter, const std::string& device, const std::string& settings,
          uint16_t port = 0);
  ~Ser2net() { Kill(SIGTERM); }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  bool running() const;
  uint16_t port() const { return port_; }
  void Kill(int signal);

 private:
  TempDir dir_;
  uint16_t port_;
  std::string config_;
  pid_t pid_ = -1;
};

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_SER2NET_PROCESS_H
