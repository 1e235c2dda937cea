#include "session.h"

#include <cstdio>
#include <filesystem>

#include "stop_signal.h"

namespace tarvex::cli {

namespace {

// How long the main thread sleeps between looks at the line and the clock.
constexpr int kPollMs = 100;
constexpr int kTourStop = 162;

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string PointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

std::unique_ptr<SerialPort> OpenLineThenEnter(const CameraOptions& options,
                                              const HostModule& module,
                                              const GlobalOptions& global) {
  std::unique_ptr<SerialPort> port;
  if (!options.port.empty()) port = SerialPort::Open(options.port, module.DefaultLine());
  EnterWorkdir(global);
  return port;
}

std::string DisplayName(const HostModule& module) {
  char name[128] = {};
  module.exports().getDrvInfo(name, nullptr, nullptr);
  name[sizeof name - 1] = '\0';
  return name;
}

}  // namespace

void AddCameraOptions(CLI::App& command, CameraOptions* options) {
  command
      .add_option("--camera", options->camera,
                  "camera identifier (unsigned 64-bit), its key in ini/PTZ.ini")
      ->capture_default_str();
  command.add_option("--channel", options->channel, "channel, 0 to 65535")->capture_default_str();
  command.add_option("--address", options->address, "device address, 0 to 65535 (0x.. allowed)")
      ->capture_default_str();
  command.add_option("--port", options->port,
                     "serial device to write to; without it frames are only printed");
}

CameraSettings ParseCamera(const CameraOptions& options) {
  return CameraSettings{
      ParseUnsigned64("--camera", options.camera),
      static_cast<int>(ParseNumber("--channel", options.channel, 0, 0xFFFF)),
      static_cast<int>(ParseNumber("--address", options.address, 0, 0xFFFF)),
  };
}

void EnterWorkdir(const GlobalOptions& global) {
  if (global.workdir.empty()) return;
  std::error_code failure;
  std::filesystem::current_path(global.workdir, failure);
  if (failure)
    throw RunError("cannot enter --workdir " + global.workdir + ": " + failure.message());
}

std::string LineText(const ComParam& line) {
  return std::to_string(line.baudRate) + " bit/s, parity " + std::string(1, line.parity) + ", " +
         std::to_string(line.dataBits) + " data bits, " + std::to_string(line.stopBits) +
         (line.stopBits == 1 ? " stop bit" : " stop bits");
}

void PrintInfo(const HostModule& module, bool json) {
  const ComParam line = module.DefaultLine();
  const int connectType = module.exports().getConnectType();
  const std::string name = DisplayName(module);
  if (json) {
    std::printf(
        "{\"module\":%s,\"handle\":\"%s\",\"name\":%s,\"connect_type\":%d,\"baud_rate\":%u,"
        "\"parity\":\"%c\",\"data_bits\":%u,\"stop_bits\":%u,\"aux_byte\":%u,\"aux_word1\":%u,"
        "\"aux_word2\":%u,\"aux_dword\":%u}\n",
        JsonString(module.path()).c_str(), PointerText(module.handle()).c_str(),
        JsonString(name).c_str(), connectType, line.baudRate, line.parity, line.dataBits,
        line.stopBits, line.auxByte, line.auxWord1, line.auxWord2, line.auxDword);
    return;
  }
  std::printf("module       %s\n", module.path().c_str());
  std::printf("handle       %s\n", PointerText(module.handle()).c_str());
  std::printf("name         %s\n", name.c_str());
  std::printf("connection   %d%s\n", connectType, connectType == 1 ? " (serial line)" : "");
  std::printf("line         %s\n", LineText(line).c_str());
  std::printf("host fields  auxByte %u, auxWord1 %u, auxWord2 %s, auxDword %u\n", line.auxByte,
              line.auxWord1, Hex(line.auxWord2, 4).c_str(), line.auxDword);
}

double ParseSeconds(const std::string& what, const std::string& text) {
  if (text.empty()) return -1;
  size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || !(seconds > 0) || seconds > 1e6)
    throw UsageError(what + ": '" + text + "' is not a time in seconds above 0");
  return seconds;
}

CameraSession::CameraSession(const GlobalOptions& global, const CameraOptions& options,
                             const CameraSettings& settings)
    : module(global.module),
      port(OpenLineThenEnter(options, module, global)),
      log(global.json, port.get()),
      camera(module.exports(), settings.deviceId, settings.channel, settings.address, &log) {}

int CameraSession::Run(const HostCommand& command) {
  log.Text("> " + command.word);
  const int result = camera.Control(command.code, command.parameter);
  if (result != 0) {
    log.Text("  result " + std::to_string(result) + ": " + ResultMeaning(command.code, result));
    log.Json("\"command\":" + JsonString(command.word) +
             ",\"code\":" + std::to_string(command.code) + ",\"result\":" + std::to_string(result));
  }
  return result;
}

void CameraSession::Finish() {
  if (camera.driver() != nullptr) camera.Control(kTourStop, {});
  camera.Release();
  const std::string failure = log.WriteFailure();
  if (port != nullptr) port->Close();
  if (!failure.empty()) throw RunError(failure);
}

bool WaitWhileRunning(FrameLog& log, double limitSeconds) {
  for (;;) {
    int wait = kPollMs;
    if (limitSeconds >= 0) {
      const double left = limitSeconds - log.Seconds();
      if (left <= 0) return false;
      if (left * 1000 < wait) wait = static_cast<int>(left * 1000) + 1;
    }
    if (platform::WaitForStopSignal(wait)) return true;
    if (!log.WriteFailure().empty()) return false;
  }
}

void PrintScanEvent(const ScanEvent& event, bool json, const double* seconds) {
  char time[32] = "";
  if (seconds != nullptr) {
    std::snprintf(time, sizeof time, json ? "\"time\":%.6f," : "%8.3f  ", *seconds);
  }
  if (event.kind == ScanEvent::Kind::kFrame) {
    if (json) {
      std::printf("{%s%s}\n", time, FrameJsonMembers(event.frame).c_str());
    } else {
      std::printf("%s%s\n", time, DescribeFrame(event.frame).c_str());
    }
  } else {
    const std::string bytes = HexBytes(event.stray.data(), event.stray.size());
    if (json) {
      std::printf("{%s\"stray\":\"%s\",\"truncated\":%s}\n", time, bytes.c_str(),
                  event.truncated ? "true" : "false");
    } else {
      std::printf("%s%s  %s\n", time, bytes.c_str(),
                  event.truncated ? "[cut-off frame]" : "[stray bytes]");
    }
  }
  std::fflush(stdout);
}

void PrintScanEvents(const std::vector<ScanEvent>& events, bool json, const double* seconds) {
  for (const ScanEvent& event : events) PrintScanEvent(event, json, seconds);
}

}  // namespace tarvex::cli
