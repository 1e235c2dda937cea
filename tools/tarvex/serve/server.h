// SPDX-License-Identifier: Apache-2.0
// The server behind `tarvex serve`: one line, one driver per camera, one
// writer, and clients that speak JSON lines (docs/serve.md) over a Unix
// domain socket or TCP.
//
// Threads: the server's own thread runs every client, every timer and
// every call into a driver; the writer thread alone writes the line; tour
// workers only queue their frames.
#ifndef TARVEX_TOOLS_SERVE_SERVER_H
#define TARVEX_TOOLS_SERVE_SERVER_H

#include <functional>
#include <memory>
#include <string>

#include "host/host_module.h"
#include "host/serial_port.h"
#include "serve/serve_config.h"

namespace tarvex::cli::serve {

struct ServerOptions {
  ServeConfig config;
  std::string socketPath;  // empty: no Unix socket
  std::string listen;      // empty: no TCP
  std::string token;       // empty: TCP requests carry none
  int queuePerCamera = 8;
};

// Opens the line; throws RunError (or LineError) when it cannot.
using LineOpener = std::function<std::unique_ptr<SerialPort>()>;

// Runs until SIGTERM or SIGINT; then every moving group and every tour is
// stopped, the drivers released and the line given back. Returns the exit
// status (0). Throws RunError when it cannot start.
int RunServer(const ServerOptions& options, const HostModule& module, LineOpener openLine);

// Journal-style lines on standard error: "<6>message" when the journal
// reads it (JOURNAL_STREAM is set), else "tarvex serve: LEVEL: message".
enum class LogLevel { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };
void Log(LogLevel level, const std::string& message);

// Whether two tokens are equal, in a time that does not depend on where
// they differ.
bool SameToken(const std::string& given, const std::string& expected);

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_SERVER_H
