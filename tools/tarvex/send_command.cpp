// tarvex send: host commands on one camera, each frame shown and written.
#include "session.h"
#include "stop_signal.h"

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
      ->capture_default_str();
  command
      .add_option("COMMAND", options.words,
                  "CODE or CODE:VALUE (1, 16, 25:42, 160:0x6432), stop, recall:N, speed:LO,HI")
      ->required();
}

int Run(const GlobalOptions& global) {
  std::vector<HostCommand> commands;
  for (const std::string& word : options.words) commands.push_back(ParseHostCommand(word));
  const CameraSettings settings = ParseCamera(options.camera);
  const int gap = static_cast<int>(ParseNumber("--gap", options.gapMs, 0, 3600000));

  platform::CatchStopSignals();
  CameraSession session(global, options.camera, settings);
  size_t sent = 0;
  bool interrupted = false;
  for (const HostCommand& command : commands) {
    if (platform::WaitForStopSignal(sent == 0 ? 0 : gap)) {
      interrupted = true;
      break;
    }
    session.Run(command);
    ++sent;
    if (!session.log.WriteFailure().empty()) break;
  }
  session.Finish();
  if (interrupted)
    throw RunError("interrupted after " + std::to_string(sent) + " of " +
                   std::to_string(commands.size()) + " commands");
  return kExitDone;
}

}  // namespace

extern const Subcommand kSendCommand{"send", "run host commands on one camera and show each frame",
                                     AddOptions, Run};

}  // namespace tarvex::cli
