// SPDX-License-Identifier: Apache-2.0
// One camera of a `tarvex serve` reached with --server in place of --port:
// commands go to the server, and the frames it writes for this camera are
// shown as a line of one's own would show them.
#ifndef TARVEX_TOOLS_REMOTE_CAMERA_H
#define TARVEX_TOOLS_REMOTE_CAMERA_H

#include <memory>
#include <string>
#include <vector>

#include "host/session.h"
#include "serve/server_link.h"

namespace tarvex::cli {

// --server and --token-file, beside the camera options.
struct ServerOptions {
  std::string server;  // a socket path or tcp://HOST:PORT; empty: use --port
  std::string tokenFile;
};
void AddServerOptions(CLI::App& command, ServerOptions* options);
// Refuses --server together with a line of one's own.
void CheckServerOrPort(const ServerOptions& server, const CameraOptions& camera);

class RemoteCamera {
 public:
  // Connects, finds the camera (--camera: its name or identifier on the
  // server) and watches its frames. Throws RunError.
  RemoteCamera(const GlobalOptions& global, const ServerOptions& server, const std::string& camera);

  // Runs one host command (a timed one, `up@300ms`, is ended by the
  // server; the stop, 16, stops every group as Stop does); `detach`: its
  // move is not stopped when this client leaves. Returns 0, or throws
  // RunError with the server's reason.
  int Run(const HostCommand& command, bool detach);
  // Stops every group of the camera that moves, and its tour.
  void Stop();
  void StartTour(const std::vector<std::string>& entries);
  void StopTour(const std::string& why);
  // Shows the frames the server writes until `untilSeconds` (forever when
  // negative) or a stop signal; kDone when the time came.
  Ending Wait(double untilSeconds);
  uint16_t SpeedWord();
  const std::string& name() const { return name_; }
  const std::string& deviceId() const { return deviceId_; }
  serve::ServerLink& link() { return link_; }
  double Seconds() const;

 private:
  void ShowFrame(const nlohmann::json& event);
  bool json_;
  serve::ServerLink link_;
  std::string name_;
  std::string deviceId_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_REMOTE_CAMERA_H
