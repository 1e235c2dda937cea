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
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/host_module.h"
#include "line/serial_port.h"
#include "serve/panel_gate.h"
#include "serve/serve_config.h"
#include "wire/command_words.h"

namespace asio {
class io_context;
}

namespace tarvex::cli::serve {

// A request that cannot be carried out: the protocol's error code
// (docs/serve.md, e.g. "unknown_camera", "line_lost") and its message.
struct RequestError {
  std::string code;
  std::string message;
};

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

  // For a front end whose clients run on the server's own thread (the
  // JSON lines): these are called there only, and throw RequestError.
  // `owner` is the client whose moves stop when it leaves (0: nobody's).
  // Seconds since the server started: every event's time.
  virtual double Seconds() const = 0;
  // Where the server's events go (state, line, frame, hold_expired,
  // dropped, as docs/serve.md's event records), on the server's thread.
  class EventSink {
   public:
    virtual ~EventSink() = default;
    // False when nobody would see an event: none is built.
    virtual bool Listening() const = 0;
    virtual void Event(const nlohmann::json& event) = 0;
  };
  // The sink outlives the server's thread's work (the server's run).
  virtual void AddEventSink(EventSink* sink) = 0;
  struct CameraStatus {
    std::string name;
    uint64_t deviceId = 0;
    int channel = 0;
    int address = 0;
    std::vector<uint8_t> moving;
    bool motionKnown = false;
    bool touring = false;
  };
  virtual std::vector<CameraStatus> Statuses() const = 0;
  // Why the line is not up; empty while it is.
  virtual std::string LineDown() const = 0;
  // The name of the camera `text` names, by its name or its identifier.
  virtual std::string CameraNamedBy(const std::string& text) = 0;
  // The speed word the camera's driver holds.
  virtual uint16_t SpeedWord(const std::string& camera) = 0;
  // A command string's steps in order (see docs/serve.md); holdMs > 0: the
  // one step is a held move of that time. `name` names a store's preset.
  // True when a held move was only renewed.
  virtual bool RunCommands(const std::string& camera, std::vector<HostCommand> steps,
                           uint64_t owner, int holdMs, const std::optional<std::string>& name) = 0;
  // A move at `speedWord` of its own, written as Move writes it, for a
  // client on the server's thread: owned by `owner`; holdMs > 0: held for
  // that long, and only renewed while the group holds the same move at
  // the same word; 0: it moves until stopped. True when only renewed.
  virtual bool MoveAtSpeed(const std::string& camera, int code, uint16_t speedWord, uint64_t owner,
                           int holdMs) = 0;
  // Every group's stop and the tour's: the groups stopped.
  virtual std::vector<uint8_t> StopAll(const std::string& camera) = 0;
  // The stops of `groups` alone, moving or not: a tour goes on, the other
  // groups' moves and holds too. The groups stopped.
  virtual std::vector<uint8_t> StopOnly(const std::string& camera,
                                        const std::vector<uint8_t>& groups) = 0;
  // A tour of `entries` (PRESET:SPEED:DWELL; none: the configured tour):
  // the number of presets it visits.
  virtual int StartTour(const std::string& camera, const std::vector<std::string>& entries) = 0;
  // Whether it was touring.
  virtual bool EndTour(const std::string& camera) = 0;
  struct SpeedDone {
    bool saved = false;
    std::string reason;  // why not saved
  };
  virtual SpeedDone SetSpeed(const std::string& camera, uint16_t word, uint64_t owner) = 0;
  // Whatever `owner` set moving stops; `why` ends the log line of each
  // camera stopped, as its front end names the owner ("client 7 left").
  virtual void ClientLeft(uint64_t owner, const std::string& why) = 0;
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
  std::string socketPath;     // empty: no Unix socket
  std::string socketGroup;    // the socket file's group; empty: the process's
  std::string listen;         // empty: no TCP
  std::string http;           // HOST:PORT of the WebSocket (/ws); empty: none
  std::string token;          // empty: TCP requests carry none
  login::GateSettings panel;  // who the panel on --http lets in
  std::string httpCert;       // --http over TLS: the certificate chain, PEM; empty: plain
  std::string httpKey;        // and its private key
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
