// SPDX-License-Identifier: Apache-2.0
// tarvex send: host commands on one camera, each frame shown and written.
#include "camera/pseudo_terminal.h"
#include "commands/remote_camera.h"
#include "commands/subcommand.h"
#include "host/session.h"
#include "host/stop_signal.h"

namespace tarvex::cli {

namespace {

struct SendOptions {
  CameraOptions camera;
  ServerOptions server;
  std::string gapMs = "0";
  std::vector<std::string> words;
};
SendOptions options;

void AddOptions(CLI::App& command) {
  AddCameraOptions(command, &options.camera);
  AddServerOptions(command, &options.server);
  AddOptionRows(
      command,
      {
          {"--gap", &options.gapMs, "MS", "pause between commands, milliseconds",
           OptionIs::kDefaulted},
          {"COMMAND", &options.words, "CODE",
           "a code's name (up, down-left, zoom-in, focus-far, iris-open, stop, recall:N, store:N, "
           "forget:N, speed:LO,HI or speed:WORD, tour-stop ...), or a host code CODE[:VALUE] (1, "
           "25:42, 160:0x6432; a number is always a host code, so 0x10 is code 16, the stop, not "
           "the bits 0x10 of code 10); names in any letter case; a move with @TIME (up@500ms, "
           "10@2s) is stopped after that time, on every way out too; 'tarvex codes' lists them "
           "all",
           OptionIs::kRequired},
      });
}

// The time frames take to come back from the server as events.
constexpr double kShowFramesSeconds = 0.2;

int RunOnServer(const GlobalOptions& global, const std::vector<HostCommand>& commands, int gap) {
  platform::CatchStopSignals();
  RemoteCamera remote(global, options.server, options.camera.camera);
  ShowSpeedWord(global.json, ParseUnsigned64("camera", remote.deviceId()), remote.SpeedWord());
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0 && remote.Wait(remote.Seconds() + gap / 1000.0) != Ending::kDone)
      return kExitInterrupted;
    // As on a line of its own, a move outlives the command: detached.
    remote.Run(commands[i], true);
    // The next command waits for the end of a timed move, as on a line of
    // its own; interrupted, the move is stopped now rather than at its end.
    if (commands[i].holdSeconds > 0) {
      const Ending ending = remote.Wait(remote.Seconds() + commands[i].holdSeconds);
      if (ending == Ending::kInterrupted) remote.Stop();
      if (ending != Ending::kDone) return kExitInterrupted;
    }
  }
  if (remote.Wait(remote.Seconds() + kShowFramesSeconds) == Ending::kInterrupted)
    return kExitInterrupted;
  return kExitDone;
}

int Run(const GlobalOptions& global) {
  std::vector<HostCommand> commands;
  for (const std::string& word : options.words) commands.push_back(ParseHostCommand(word));
  CheckServerOrPort(options.server, options.camera);
  if (!options.server.server.empty())
    return RunOnServer(global, commands,
                       static_cast<int>(ParseNumber("--gap", options.gapMs, 0, 3600000)));
  const CameraSettings settings = ParseCamera(options.camera);
  const int gap = static_cast<int>(ParseNumber("--gap", options.gapMs, 0, 3600000));

  platform::CatchStopSignals();
  CameraSession session(global, options.camera, settings);
  // Read on a terminal, each frame's line fits its width.
  session.log().FitTo(static_cast<size_t>(platform::StandardOutputColumns()));
  Ending ending = Ending::kDone;
  for (size_t i = 0; i < commands.size() && ending == Ending::kDone; ++i) {
    const double pause = i == 0 ? 0 : gap / 1000.0;
    ending = session.Wait(session.log().Seconds() + pause);
    if (ending != Ending::kDone) break;
    session.Run(commands[i]);
    if (commands[i].holdSeconds > 0) {
      // The module's stop goes to the group of the last command: this move.
      ending = session.Wait(session.log().Seconds() + commands[i].holdSeconds);
      if (ending != Ending::kDone) break;
      session.Run(HostCommand{"stop (the end of " + commands[i].word + ")", 16, {}});
    }
  }
  if (ending == Ending::kDone) ending = session.Wait(0);
  return session.Finish(ending);
}

}  // namespace

extern const Subcommand kSendCommand{"send", "run host commands on one camera and show each frame",
                                     AddOptions, Run};

}  // namespace tarvex::cli
