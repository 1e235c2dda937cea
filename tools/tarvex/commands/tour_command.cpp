// SPDX-License-Identifier: Apache-2.0
// tarvex tour: a preset tour until Ctrl-C or --for, stopped with 162.
#include "camera/pseudo_terminal.h"
#include "commands/remote_camera.h"
#include "commands/subcommand.h"
#include "host/session.h"
#include "host/stop_signal.h"
#include "wire/code_table.h"

namespace tarvex::cli {

namespace {

struct TourOptions {
  CameraOptions camera;
  ServerOptions server;
  std::string forSeconds;
  std::vector<std::string> entries;
};
TourOptions options;

void AddOptions(CLI::App& command) {
  AddCameraOptions(command, &options.camera);
  AddServerOptions(command, &options.server);
  AddOptionRows(
      command,
      {
          ForRow(&options.forSeconds),
          {"ENTRY", &options.entries, "ENTRY",
           "PRESET:SPEED:DWELL (preset 0-255; the speed as a word 0-65535 or its bytes LO,HI, as "
           "send's speed: takes it; dwell seconds 0-255), e.g. 3:0x4E4E:5 or 3:78,78:5. The "
           "recall frame carries no speed: the driver takes the entry's speed as its own before "
           "the recall and keeps it, so the moves sent after the tour go at the last entry's "
           "speed",
           OptionIs::kRequired},
      });
}

// Every fourth byte after the count is a dwell.
bool EveryDwellIsZero(const std::vector<uint8_t>& block) {
  for (size_t at = 4; at < block.size(); at += 4)
    if (block[at] != 0) return false;
  return true;
}

int Run(const GlobalOptions& global) {
  const std::vector<uint8_t> block = BuildTourBlock(options.entries);
  if (EveryDwellIsZero(block))
    Notice(
        "warning: every dwell is 0: the module then sends the recalls back to back, far more "
        "frames than a 9600 bit/s line carries (about 137 a second)");
  const double limit = ParseSeconds("--for", options.forSeconds);
  CheckServerOrPort(options.server, options.camera);
  if (!options.server.server.empty()) {
    platform::CatchStopSignals();
    RemoteCamera remote(global, options.server, options.camera.camera);
    remote.StartTour(options.entries);
    JsonRecord started = EventRecord("tour_start");
    started.Int("code", TARVEX_CODE_TOUR_START).Int("entries", block[0]);
    PrintEither(global.json, started, "  tour started on " + remote.name());
    if (limit < 0) Notice("tour running on the server; Ctrl-C stops it");
    const Ending ending = remote.Wait(limit);
    remote.StopTour(ending == Ending::kInterrupted ? "interrupted" : "time_up");
    return ending == Ending::kInterrupted ? kExitInterrupted : kExitDone;
  }
  const CameraSettings settings = ParseCamera(options.camera);

  platform::CatchStopSignals();
  CameraSession session(global, options.camera, settings);
  // Read on a terminal, each frame's line fits its width.
  session.log().FitTo(static_cast<size_t>(platform::StandardOutputColumns()));
  std::string list;
  for (const std::string& entry : options.entries) list += " " + entry;
  const int result = session.Run(HostCommand{"tour" + list, TARVEX_CODE_TOUR_START, block});
  if (result != 0) {
    session.Finish(Ending::kDone);
    throw RunError("the tour did not start: code 161 answered " + std::to_string(result) + " (" +
                   ResultMeaning(TARVEX_CODE_TOUR_START, result) + ")");
  }
  session.log().Either(
      EventRecord("tour_start").Int("code", TARVEX_CODE_TOUR_START).Int("entries", block[0]),
      "  tour started");
  if (limit < 0) Notice("tour running; Ctrl-C stops it");
  Ending ending = session.Wait(limit);
  if (ending == Ending::kDone) ending = Ending::kTimeUp;
  session.SayWhenReleased();
  return session.Finish(ending);
}

}  // namespace

extern const Subcommand kTourCommand{
    "tour", "run a preset tour until Ctrl-C or --for; stop it with code 162 on the way out",
    AddOptions, Run};

}  // namespace tarvex::cli
