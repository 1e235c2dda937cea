// SPDX-License-Identifier: Apache-2.0
// What `tarvex serve` serves: the line, where clients connect, and the
// cameras by name. Read from a small INI file a technician edits by hand
// (docs/serve.md shows one) and from --camera NAME=ID:ADDRESS[:CHANNEL].
// Pure: no I/O but the text it is given; bad input throws UsageError with
// the line it was on.
#ifndef TARVEX_TOOLS_SERVE_CONFIG_H
#define TARVEX_TOOLS_SERVE_CONFIG_H

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::cli::serve {

struct CameraConfig {
  std::string name;       // how clients name it: letters, digits, '-', '_', '.'
  uint64_t deviceId = 1;  // its key in ini/PTZ.ini
  int channel = 1;
  int address = 1;
  int home = -1;                  // preset recalled at launch; -1: none
  std::vector<std::string> tour;  // PRESET:SPEED:DWELL entries started at launch
  double tourResumeSeconds = 0;   // quiet time after a manual command; 0: no resume
};

struct ServeConfig {
  std::string port;       // the line; --port overrides it
  std::string socket;     // the Unix socket's path; empty: the default
  std::string listen;     // HOST:PORT for TCP clients; empty: none
  std::string tokenFile;  // needed for a non-loopback --listen
  int holdMs = 250;       // how long a held move lives without a refresh
  std::vector<CameraConfig> cameras;
};

// Reads the INI text: a [serve] section and one [camera NAME] section per
// camera. `source` names the file in messages.
ServeConfig ParseConfig(const std::string& text, const std::string& source);
// NAME=ID:ADDRESS[:CHANNEL], as --camera takes it.
CameraConfig ParseCameraSpec(const std::string& spec);
// Adds `camera`, refusing a name or identifier already served, or a second
// camera on the same channel and address (two drivers would drive one
// head).
void AddCamera(ServeConfig* config, CameraConfig camera);
// The socket path when none is given: $XDG_RUNTIME_DIR/tarvex/serve.sock
// when that is set, else /run/tarvex/serve.sock.
std::string DefaultSocketPath(const char* runtimeDir);

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_CONFIG_H
