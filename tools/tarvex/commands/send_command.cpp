// tarvex send: host commands on one camera, each frame shown and written.
#include "host/session.h"
#include "host/stop_signal.h"

namespace tarvex::cli {

namespace {

struct SendOptions {
  CameraOptions camera;
  std::string gapMs = "0";
  std::vector<std::string> words;
};
SendOptions options;

void AddOptions(CLI::App& command) {
  AddCameraOptions(command, &options.camera);
  command.add_option("--gap", options.gapMs, "pause between commands, milliseconds")
      ->type_name("MS")
      ->capture_default_str();
  command
      .add_option("COMMAND", options.words,
                  "a movement name (up, down-left, ...), stop, recall:N, speed:LO,HI, or "
                  "CODE[:VALUE] (1, 25:42, 160:0x6432); 'tarvex codes' lists them all")
      ->type_name("CODE")
      ->required();
}

int Run(const GlobalOptions& global) {
  std::vector<HostCommand> commands;
  for (const std::string& word : options.words) commands.push_back(ParseHostCommand(word));
  const CameraSettings settings = ParseCamera(options.camera);
  const int gap = static_cast<int>(ParseNumber("--gap", options.gapMs, 0, 3600000));

  platform::CatchStopSignals();
  CameraSession session(global, options.camera, settings);
  Ending ending = Ending::kDone;
  for (size_t i = 0; i < commands.size() && ending == Ending::kDone; ++i) {
    const double pause = i == 0 ? 0 : gap / 1000.0;
    ending = session.Wait(session.log().Seconds() + pause);
    if (ending != Ending::kDone) break;
    session.Run(commands[i]);
  }
  if (ending == Ending::kDone) ending = session.Wait(0);
  return session.Finish(ending);
}

}  // namespace

extern const Subcommand kSendCommand{"send", "run host commands on one camera and show each frame",
                                     AddOptions, Run};

}  // namespace tarvex::cli
