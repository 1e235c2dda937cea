// What the subcommands share: the camera options and the camera session
// (module, line, one driver), waiting while something runs, and printing
// what a scan of the line found.
#ifndef TARVEX_TOOLS_SESSION_H
#define TARVEX_TOOLS_SESSION_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "command_words.h"
#include "decode.h"
#include "host_module.h"
#include "serial_port.h"
#include "subcommand.h"

namespace tarvex::cli {

// --camera, --channel, --address and --port, as send and tour take them.
struct CameraOptions {
  std::string camera = "1";   // the deviceId, the camera's key in ini/PTZ.ini
  std::string channel = "1";  // passed back with every frame
  std::string address = "1";  // the device address, 0 to 255 on the wire
  std::string port;           // none: frames are only printed
  bool portGiven = false;
};
void AddCameraOptions(CLI::App& command, CameraOptions* options);

struct CameraSettings {
  uint64_t deviceId;
  int channel;
  int address;
};
CameraSettings ParseCamera(const CameraOptions& options);

// Enters --workdir, if one was given. Throws RunError.
void EnterWorkdir(const GlobalOptions& global);

std::string LineText(const ComParam& line);
// The module's name, connection kind and line defaults.
void PrintInfo(const HostModule& module, bool json);

// A `--for` time in seconds: -1 when not given. Throws UsageError.
double ParseSeconds(const std::string& what, const std::string& text);

// The module, the line (opened before the move into --workdir, so that
// relative paths mean what the user meant), the frame log on it and one
// camera. Members are made in this order and end in the reverse one, the
// camera first.
struct CameraSession {
  CameraSession(const GlobalOptions& global, const CameraOptions& options,
                const CameraSettings& settings);

  // Runs one host command and shows a result other than 0.
  int Run(const HostCommand& command);
  // Sends 162 when a tour runs, releases the driver and gives the line back.
  // Throws RunError for a failure on the line.
  void Finish();

  HostModule module;
  std::unique_ptr<SerialPort> port;
  FrameLog log;
  Camera camera;
};

// Waits until Ctrl-C, the end of `limitSeconds` on the log's clock (forever
// when negative) or a failed write; true when Ctrl-C ended it.
bool WaitWhileRunning(FrameLog& log, double limitSeconds);

// One scanned piece of a stream, with its time when `seconds` is given.
void PrintScanEvent(const ScanEvent& event, bool json, const double* seconds);
void PrintScanEvents(const std::vector<ScanEvent>& events, bool json, const double* seconds);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_SESSION_H
