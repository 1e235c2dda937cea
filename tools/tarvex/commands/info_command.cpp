// SPDX-License-Identifier: Apache-2.0
// tarvex info: what the module says about itself, and with --camera the
// speed word it reads for that camera.
#include "commands/remote_camera.h"
#include "commands/subcommand.h"
#include "host/session.h"

namespace tarvex::cli {

namespace {

struct InfoOptions {
  std::string camera;
  ServerOptions server;
};
InfoOptions options;

void AddOptions(CLI::App& command) {
  AddOptionRows(command, {{"--camera", &options.camera, "NUMBER",
                           "also show the speed word the module reads for this camera (its key in "
                           "ini/PTZ.ini)"}});
  AddServerOptions(command, &options.server);
}

// What the server says of its module and of the camera.
int RunOnServer(const GlobalOptions& global) {
  // Without --camera only the module: the server's first camera is not
  // the one a technician asked about.
  const bool withCamera = !options.camera.empty();
  std::unique_ptr<RemoteCamera> remote;
  std::unique_ptr<serve::ServerLink> bare;
  nlohmann::json request = {{"op", "info"}};
  if (withCamera) {
    remote = std::make_unique<RemoteCamera>(global, options.server, options.camera);
    request["camera"] = remote->name();
  } else {
    bare = std::make_unique<serve::ServerLink>(
        options.server.server, options.server.tokenFile.empty()
                                   ? std::string()
                                   : serve::ReadTokenFile(options.server.tokenFile));
  }
  const nlohmann::json info = withCamera ? remote->link().Call(request) : bare->Call(request);
  JsonRecord record("info");
  for (const char* key : {"module", "version", "handle", "name", "parity"})
    record.Text(key, info.value(key, std::string()));
  for (const char* key : {"connect_type", "baud_rate", "data_bits", "stop_bits", "aux_byte",
                          "aux_word1", "aux_word2", "aux_dword"})
    record.Int(key, info.value(key, 0));
  if (global.json) {
    PrintLine(record.str());
  } else {
    PrintLine("server       " + options.server.server);
    PrintLine("module       " + info.value("module", std::string()) + " (the server's)");
    PrintLine("version      " + info.value("version", std::string()));
    PrintLine("name         " + info.value("name", std::string()));
    PrintLine("line         " + std::to_string(info.value("baud_rate", 0)) + " bit/s, " +
              (info.value("line_up", false) ? "held by the server" : "lost, being reopened"));
    if (withCamera)
      PrintLine("camera       " + remote->name() + " (identifier " + remote->deviceId() + ")");
  }
  if (withCamera)
    ShowSpeedWord(global.json, ParseUnsigned64("camera", remote->deviceId()),
                  static_cast<uint16_t>(info.value("speed", 0)));
  return kExitDone;
}

int Run(const GlobalOptions& global) {
  CheckServerOrPort(options.server, CameraOptions{});
  if (!options.server.server.empty()) return RunOnServer(global);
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
    "info",           "the module's name, connection and line defaults; a camera's speed word",
    AddOptions,       Run,
    kExitInterrupted, kExitDone};

}  // namespace tarvex::cli
