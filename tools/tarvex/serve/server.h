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

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_module.h"
#include "line/serial_port.h"
#include "serve/serve_config.h"

namespace asio {
class io_context;
}

namespace tarvex::cli::serve {

// What a front end that runs beside the server's own clients (ONVIF) may
// do. Each call may come from any thread; it is carried out on the
// server's thread under the rules a client's request follows (a manual
// command stops a tour, a held move ends unless refreshed) and returns once
// done. Errors come back as the message a client would get.
class ServerAccess {
 public:
  struct CameraInfo {
    std::string name;
    uint64_t deviceId = 0;
    int home = -1;
    CameraConfig config;  // the whole of its configuration
  };
  virtual ~ServerAccess() = default;
  virtual std::vector<CameraInfo> Cameras() const = 0;
  // Empty when done. holdMs > 0: a held move that stops after it.
  virtual std::string Command(const std::string& camera, int code, std::vector<uint8_t> parameter,
                              int holdMs) = 0;
  // A move at a speed of its own: the server writes the frame of move code
  // `code` (1 to 15) itself, from the code table with `speedWord`, so the
  // driver's speed word (what other clients' moves get, what the module
  // saves) stays as it was. One frame a call; the group stops after
  // holdMs (> 0) unless moved again.
  virtual std::string Move(const std::string& camera, int code, uint16_t speedWord, int holdMs) = 0;
  // Stops those of `groups` (command bytes 0x80, 0x81, 0x8E) that move.
  virtual std::string Stop(const std::string& camera, const std::vector<uint8_t>& groups) = 0;
  virtual std::vector<uint8_t> Moving(const std::string& camera) = 0;

  // The camera's preset book: every preset stored on it, by number, with
  // the name a client gave ("" for none).
  virtual std::map<int, std::string> Presets(const std::string& camera) = 0;
  struct PresetDone {
    std::string error;  // empty when done
    int number = -1;    // the preset acted on
  };
  // Recalls (25), stores (26) or forgets (27) preset `number`; a store of
  // number -1 takes the lowest number the book does not hold. A store
  // names it `name` when one is given. The book follows what the driver
  // took, as for every client.
  virtual PresetDone Preset(const std::string& camera, int code, int number,
                            const std::optional<std::string>& name) = 0;
  // The server's own io_context, for a front end that serves on the
  // server's thread: its calls here then need no hand-off. Null: none.
  virtual asio::io_context* Io() { return nullptr; }
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // On the server's thread once the drivers are open; throws RunError when
  // it cannot serve.
  virtual void Start(ServerAccess& server) = 0;
  // At shutdown, before the cameras stop; its calls to ServerAccess fail
  // from then on.
  virtual void Stop() = 0;
};

struct ServerOptions {
  ServeConfig config;
  std::string socketPath;   // empty: no Unix socket
  std::string socketGroup;  // the socket file's group; empty: the process's
  std::string listen;       // empty: no TCP
  std::string token;        // empty: TCP requests carry none
  int queuePerCamera = 8;
  std::string presetBook;        // the preset book's file; empty: kept in memory only
  std::string presetBookImport;  // read when presetBook does not exist yet
  std::vector<std::shared_ptr<FrontEnd>> frontEnds;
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
