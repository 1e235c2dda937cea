// SPDX-License-Identifier: Apache-2.0
#include "commands/remote_camera.h"

#include <cstdio>

#include "commands/subcommand.h"
#include "host/stop_signal.h"
#include "wire/command_words.h"
#include "wire/decode.h"

namespace tarvex::cli {

using nlohmann::json;

namespace {

constexpr int kLookMs = 50;

}  // namespace

void AddServerOptions(CLI::App& command, ServerOptions* options) {
  AddOptionRows(
      command, {
                   {"--server", &options->server, "SOCKET",
                    "drive the camera through a running `tarvex serve` (its socket path, or "
                    "tcp://HOST:PORT) in place of --port; --camera then names the server's camera"},
                   {"--token-file", &options->tokenFile, "FILE",
                    "with a TCP --server: the file holding the server's token"},
               });
}

void CheckServerOrPort(const ServerOptions& server, const CameraOptions& camera) {
  if (server.server.empty()) {
    if (!server.tokenFile.empty()) throw UsageError("--token-file goes with --server");
    return;
  }
  if (!camera.port.empty())
    throw UsageError("--server and --port exclude each other: the server owns the line");
}

RemoteCamera::RemoteCamera(const GlobalOptions& global, const ServerOptions& server,
                           const std::string& camera)
    : json_(global.json),
      link_(server.server,
            server.tokenFile.empty() ? std::string() : serve::ReadTokenFile(server.tokenFile)) {
  const json cameras = link_.Call({{"op", "cameras"}});
  for (const json& entry : cameras.value("cameras", json::array())) {
    if (entry.value("camera", "") == camera || entry.value("device_id", "") == camera) {
      name_ = entry.value("camera", "");
      deviceId_ = entry.value("device_id", "");
    }
  }
  if (name_.empty()) {
    std::string names;
    for (const json& entry : cameras.value("cameras", json::array()))
      names += (names.empty() ? "" : ", ") + entry.value("camera", std::string());
    throw RunError("the server has no camera " + Quoted(camera) + " (it serves " + names + ")");
  }
  link_.OnEvent([this](const json& event) {
    if (event.value("event", "") == "frame" && event.value("camera", "") == name_) ShowFrame(event);
    if (event.value("event", "") == "line" && !event.value("up", true))
      Notice("the server lost its line: " + event.value("reason", std::string()));
  });
  link_.Call({{"op", "subscribe"}});
}

double RemoteCamera::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void RemoteCamera::ShowFrame(const json& event) {
  const std::vector<uint8_t> bytes = ParseHexBytes({event.value("bytes", std::string())});
  if (bytes.size() != kFrameLength) return;
  const int channel = event.value("channel", 0);
  const double seconds = Seconds();
  JsonRecord record("frame");
  record.Time("time", seconds).Int("channel", channel);
  FrameBytes frame;
  std::copy(bytes.begin(), bytes.end(), frame.begin());
  const DecodedFrame decoded = DecodeFrame(frame);
  AddFrameJson(decoded, &record.json());
  record.Bool("written", true);
  char head[64];
  std::snprintf(head, sizeof head, "%8.3f  ch %-5d ", seconds, channel);
  PrintLine(json_ ? record.str() : head + DescribeFrame(decoded));
}

int RemoteCamera::Run(const HostCommand& command, bool detach) {
  if (!json_) PrintLine("> " + command.word);
  // The driver's stop reaches the group of its last command only; the
  // server's stop reaches every group that moves.
  if (command.code == TARVEX_CODE_STOP && command.parameter.empty()) {
    Stop();
    return 0;
  }
  // A timed word goes as it is: the server ends the move after its time,
  // whether or not this client is still there.
  json request = {{"op", "command"}, {"camera", name_}, {"command", command.word}};
  if (detach) request["detach"] = true;
  link_.Call(request);
  return 0;
}

void RemoteCamera::Stop() { link_.Call({{"op", "stop"}, {"camera", name_}}); }

void RemoteCamera::StartTour(const std::vector<std::string>& entries) {
  link_.Call({{"op", "tour_start"}, {"camera", name_}, {"entries", entries}});
}

void RemoteCamera::StopTour(const std::string& why) {
  link_.Call({{"op", "tour_stop"}, {"camera", name_}});
  JsonRecord record = EventRecord("tour_stop");
  record.Int("code", TARVEX_CODE_TOUR_STOP).Text("why", why);
  PrintEither(json_, record, "> 162 (tour stopped)");
}

Ending RemoteCamera::Wait(double untilSeconds) {
  for (;;) {
    if (OutputClosed()) return Ending::kOutputClosed;
    int wait = kLookMs;
    if (untilSeconds >= 0) {
      const double left = untilSeconds - Seconds();
      if (left <= 0) return Ending::kDone;
      if (left * 1000 < wait) wait = static_cast<int>(left * 1000) + 1;
    }
    if (!link_.Pump(wait)) throw RunError("the server closed the connection");
    if (platform::WaitForStopSignal(0)) return Ending::kInterrupted;
  }
}

uint16_t RemoteCamera::SpeedWord() {
  const json info = link_.Call({{"op", "info"}, {"camera", name_}});
  return static_cast<uint16_t>(info.value("speed", 0));
}

}  // namespace tarvex::cli
