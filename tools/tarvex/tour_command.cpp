// tarvex tour: a preset tour until Ctrl-C or --for, stopped with 162.
#include <cstdio>

#include "session.h"
#include "stop_signal.h"

namespace tarvex::cli {

namespace {

constexpr int kTourStart = 161;

struct TourOptions {
  CameraOptions camera;
  std::string forSeconds;
  std::vector<std::string> entries;
};
TourOptions options;

void AddOptions(CLI::App& command) {
  AddCameraOptions(command, &options.camera);
  command.add_option("--for", options.forSeconds, "stop after this many seconds");
  command.add_option("ENTRY", options.entries, "PRESET:SPEED:DWELL, e.g. 3:0x4E4E:5")->required();
}

void StartTour(Camera& camera, const std::vector<uint8_t>& block) {
  const int result = camera.Control(kTourStart, block);
  if (result == 0) return;
  throw RunError("the tour did not start: code 161 answered " + std::to_string(result) + " (" +
                 ResultMeaning(kTourStart, result) + ")");
}

int Run(const GlobalOptions& global) {
  const std::vector<uint8_t> block = BuildTourBlock(options.entries);
  const CameraSettings settings = ParseCamera(options.camera);
  const double limit = ParseSeconds("--for", options.forSeconds);

  platform::CatchStopSignals();
  CameraSession session(global, options.camera, settings);
  std::string list;
  for (const std::string& entry : options.entries) list += " " + entry;
  session.log.Text("> tour" + list);
  StartTour(session.camera, block);
  if (limit < 0) std::fprintf(stderr, "tarvex: tour running; Ctrl-C stops it\n");
  WaitWhileRunning(session.log, limit);
  // The stop goes out before the release so the camera never keeps moving
  // after the tool has gone.
  session.camera.Control(162, {});
  session.camera.Release();
  session.log.Text("> 162 (tour stopped), driver released");
  session.Finish();
  return kExitDone;
}

}  // namespace

extern const Subcommand kTourCommand{
    "tour", "run a preset tour until Ctrl-C or --for; stop it with code 162 on the way out",
    AddOptions, Run};

}  // namespace tarvex::cli
