// tarvex info: what the module says about itself, and with --camera the
// speed word it reads for that camera.
#include "host/session.h"

namespace tarvex::cli {

namespace {

struct InfoOptions {
  std::string camera;
};
InfoOptions options;

void AddOptions(CLI::App& command) {
  command
      .add_option("--camera", options.camera,
                  "also show the speed word the module reads for this camera (its key in "
                  "ini/PTZ.ini)")
      ->type_name("NUMBER");
}

int Run(const GlobalOptions& global) {
  const bool withCamera = !options.camera.empty();
  const uint64_t deviceId = withCamera ? ParseUnsigned64("--camera", options.camera) : 0;
  HostModule module(global.module);
  EnterWorkdir(global);
  PrintInfo(module, global.json);
  if (withCamera) {
    Camera camera(module.exports(), deviceId, 0, 0, nullptr);
    ShowSpeedWord(global.json, deviceId, camera.SpeedWord());
  }
  return kExitDone;
}

}  // namespace

extern const Subcommand kInfoCommand{
    "info", "the module's name, connection and line defaults; a camera's speed word", AddOptions,
    Run};

}  // namespace tarvex::cli
