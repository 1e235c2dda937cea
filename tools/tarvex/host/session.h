// SPDX-License-Identifier: Apache-2.0
// What the subcommands share: the camera options and the camera session
// (module, line, one driver, and the clean-up on every way out), waiting
// while something runs, and printing what a scan of the line found.
#ifndef TARVEX_TOOLS_SESSION_H
#define TARVEX_TOOLS_SESSION_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/frame_log.h"
#include "host/host_module.h"
#include "host/options.h"
#include "host/output.h"
#include "host/settings_file.h"
#include "line/serial_port.h"
#include "wire/command_words.h"
#include "wire/decode.h"

namespace tarvex::cli {

// --camera, --channel, --address and --port, as send and tour take them.
struct CameraOptions {
  std::string camera = "1";          // the deviceId, the camera's key in ini/PTZ.ini
  std::string channel = "1";         // passed back with every frame
  std::string address = "1";         // the device address, 0 to 255 on the wire
  std::string port;                  // none: frames are only printed
  std::string connectTimeout = "3";  // seconds, for a network line
};
void AddCameraOptions(CLI::App& command, CameraOptions* options);
// --connect-timeout, for the commands that open a line.
OptionRow ConnectTimeoutRow(std::string* seconds);

struct CameraSettings {
  uint64_t deviceId;
  int channel;
  int address;
};
CameraSettings ParseCamera(const CameraOptions& options);

// Enters --workdir, if one was given. Throws RunError.
void EnterWorkdir(const GlobalOptions& global);

std::string LineText(const ComParam& line);
// The module's own name for itself (getDrvInfo), and a handle as text.
std::string DisplayName(const HostModule& module);
std::string PointerText(const void* pointer);
// The module's name, connection kind and line defaults.
void PrintInfo(const HostModule& module, bool json);

// The speed word a driver holds, with the speeds it gives; warns on
// standard error when it leaves the camera unable to pan or tilt.
void ShowSpeedWord(bool json, uint64_t deviceId, uint16_t word);
// The warnings alone: a speed that stops a way of moving, or a speed byte
// above the heads' fastest.
void WarnAboutSpeed(uint64_t deviceId, uint16_t word);

// --for, for the commands that run until a time or Ctrl-C.
OptionRow ForRow(std::string* seconds);
// A `--for` time in seconds: -1 when not given. Throws UsageError.
double ParseSeconds(const std::string& what, const std::string& text);

// Why a run ends.
enum class Ending {
  kDone,          // every command ran
  kTimeUp,        // the end of --for
  kInterrupted,   // Ctrl-C, SIGTERM, SIGHUP
  kOutputClosed,  // standard output went away
  kLineFailed,    // the line hung up, failed or took no more bytes
};

// The module, the line (opened before the move into --workdir, so that
// relative paths mean what the user meant), the frame log on it and one
// camera. It knows what it last sent, so that on every way out it stops
// what it started before it releases the driver and gives the line back.
class CameraSession {
 public:
  CameraSession(const GlobalOptions& global, const CameraOptions& options,
                const CameraSettings& settings);
  ~CameraSession();

  // Runs one host command, shows a result other than 0 and, after a speed
  // change, whether the module kept it.
  int Run(const HostCommand& command);
  // Waits until `untilSeconds` on the log's clock (forever when negative)
  // or something ends the run: kDone when the time came.
  Ending Wait(double untilSeconds);
  // Stops a running tour (162), then, on every way out but a normal end,
  // writes the module's stop of each group the run left moving, and of pan
  // and tilt while a recall may travel but at the end of --for (a normal
  // end warns, naming the moves); releases the driver, gives the line back.
  // Returns the exit status, or throws RunError for a failure on the line
  // or a closed standard output.
  int Finish(Ending ending);
  // Finish then says "> driver released", whatever the ending.
  void SayWhenReleased() { sayReleased_ = true; }

  FrameLog& log() { return log_; }
  Camera& camera() { return camera_; }
  bool json() const { return json_; }

 private:
  class LastResort {
   public:
    void Hold(SerialPort* port);
    ~LastResort();
  };
  void StopWhatMoves(Ending ending);
  void CheckSaved(uint16_t word, const SettingsSnapshot& before, double seconds);
  std::string StopEveryGroup(Ending ending, MovingGroups::Count count);

  bool json_;
  uint64_t deviceId_;
  HostModule module_;
  LastResort lastResort_;
  std::unique_ptr<SerialPort> port_;
  FrameLog log_;
  Camera camera_;
  int channel_;
  // The module's stop of each of kMoveGroups for this camera, taken at the
  // start: the way out writes them without asking the module for anything.
  std::vector<std::vector<uint8_t>> stopFrames_;
  bool touring_ = false;
  bool resultFailed_ = false;
  bool sayReleased_ = false;
  std::string unsentStops_;  // what could not be stopped, said after the cause
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_SESSION_H
