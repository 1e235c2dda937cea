#include "host_module.h"

#include <atomic>
#include <cstdio>

#include "decode.h"
#include "module_library.h"
#include "serial_port.h"

#ifndef TARVEX_BUILD_BIN_DIR
#define TARVEX_BUILD_BIN_DIR ""
#endif

namespace tarvex::cli {

namespace {

// SendProc has no context argument but the driver; the tool drives one
// camera at a time, so one log is active.
std::atomic<FrameLog*> activeLog{nullptr};

int TARVEX_CDECL SendToLog(CXDrv*, int channel, const unsigned char* frame, int length, int) {
  FrameLog* log = activeLog.load();
  if (log != nullptr) log->Frame(channel, frame, length);
  return 0;
}

template <typename Fn>
Fn Export(void* library, const std::string& path, const char* name) {
  void* address = platform::FindSymbol(library, name);
  if (address == nullptr)
    throw RunError(path + " is not a Tarvex module: it lacks the export " + name);
  return reinterpret_cast<Fn>(address);
}

std::vector<std::string> Candidates(const std::string& explicitPath,
                                    const std::string& buildDirectory) {
  if (!explicitPath.empty()) return {explicitPath};
  std::vector<std::string> paths;
  const std::string beside = platform::ExecutableDirectory();
  if (!beside.empty()) paths.push_back(beside + platform::ModuleFileName());
  if (!buildDirectory.empty()) {
    const std::string built = buildDirectory + "/" + platform::ModuleFileName();
    if (paths.empty() || paths.front() != built) paths.push_back(built);
  }
  return paths;
}

}  // namespace

HostModule::HostModule(const std::string& explicitPath, const std::string& buildDirectory) {
  std::string tried;
  for (const std::string& candidate : Candidates(explicitPath, buildDirectory)) {
    std::string reason;
    library_ = platform::OpenLibrary(candidate, &reason);
    if (library_ != nullptr) {
      path_ = candidate;
      break;
    }
    tried += "\n  " + candidate + ": " + reason;
  }
  if (library_ == nullptr) throw RunError("cannot load the Tarvex module; tried:" + tried);
  try {
    exports_.factory = Export<FactroyCXDrvFn>(library_, path_, "FactroyCXDrv");
    exports_.getDrvInfo = Export<GetDrvInfoFn>(library_, path_, "GetDrvInfo");
    exports_.getConnectType = Export<GetConnectTypeFn>(library_, path_, "GetConnectType");
    exports_.getDefaultComParam =
        Export<GetDefaultComParamFn>(library_, path_, "GetDefaultComParam");
    exports_.getUsertypeParam = Export<GetUsertypeParamFn>(library_, path_, "GetUsertypeParam");
  } catch (...) {
    platform::CloseLibrary(library_);
    throw;
  }
}

HostModule::HostModule(const std::string& explicitPath)
    : HostModule(explicitPath, TARVEX_BUILD_BIN_DIR) {}

HostModule::~HostModule() { platform::CloseLibrary(library_); }

ComParam HostModule::DefaultLine() const {
  ComParam line{};
  exports_.getDefaultComParam(&line);
  return line;
}

FrameLog::FrameLog(bool json, SerialPort* port)
    : json_(json), port_(port), start_(std::chrono::steady_clock::now()) {}

double FrameLog::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void FrameLog::Frame(int channel, const unsigned char* bytes, int length) {
  std::lock_guard<std::mutex> hold(mutex_);
  const double seconds = Seconds();
  ++frames_;
  if (tap_) tap_(bytes, static_cast<size_t>(length));
  if (port_ != nullptr && writeFailure_.empty()) {
    try {
      port_->Write(bytes, static_cast<size_t>(length));
    } catch (const RunError& failure) {
      writeFailure_ = failure.what();
    }
  }
  char head[64];
  if (length != static_cast<int>(kFrameSize)) {
    std::snprintf(head, sizeof head, "%8.3f  ch %-5d ", seconds, channel);
    Emit(json_ ? "{\"time\":" + std::to_string(seconds) + ",\"channel\":" +
                     std::to_string(channel) + ",\"bytes\":\"" + HexBytes(bytes, length) + "\"}"
               : head + HexBytes(bytes, static_cast<size_t>(length)) + "  [not 7 bytes]");
    return;
  }
  FrameBytes frame;
  for (size_t i = 0; i < kFrameSize; ++i) frame[i] = bytes[i];
  const DecodedFrame decoded = DecodeFrame(frame);
  if (json_) {
    std::snprintf(head, sizeof head, "{\"time\":%.6f,\"channel\":%d,", seconds, channel);
    Emit(head + FrameJsonMembers(decoded) + "}");
  } else {
    std::snprintf(head, sizeof head, "%8.3f  ch %-5d ", seconds, channel);
    Emit(head + DescribeFrame(decoded));
  }
}

void FrameLog::Text(const std::string& line) {
  if (json_) return;
  std::lock_guard<std::mutex> hold(mutex_);
  Emit(line);
}

void FrameLog::Json(const std::string& members) {
  if (!json_) return;
  std::lock_guard<std::mutex> hold(mutex_);
  Emit("{" + members + "}");
}

void FrameLog::Emit(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string FrameLog::WriteFailure() {
  std::lock_guard<std::mutex> hold(mutex_);
  return writeFailure_;
}

int FrameLog::frameCount() {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_;
}

Camera::Camera(const ModuleExports& exports, uint64_t deviceId, int channel, int address,
               FrameLog* log) {
  activeLog.store(log);
  CXDrv* slot = nullptr;
  driver_ = exports.factory(&slot, static_cast<unsigned>(deviceId & 0xFFFFFFFFu),
                            static_cast<unsigned>(deviceId >> 32), SendToLog, 0);
  if (driver_ == nullptr) throw RunError("the module could not create a driver (out of memory)");
  driver_->SetAddress(channel, address, 0);
}

Camera::~Camera() { Release(); }

int Camera::Control(int code, std::vector<uint8_t> parameter) {
  void* data = parameter.empty() ? nullptr : parameter.data();
  return driver_->Control(code, data, static_cast<int>(parameter.size()));
}

void Camera::Release() {
  if (driver_ == nullptr) return;
  driver_->Release();
  driver_ = nullptr;
  activeLog.store(nullptr);
}

std::string ResultMeaning(int code, int result) {
  switch (result) {
    case 0:
      return "done";
    case 1:
      return code == 161 ? "the module has no preset tour" : "unsupported code";
    case 2:
      return "empty tour list";
    case 3:
      return "no tour worker thread could be made";
    default:
      return "unknown result";
  }
}

}  // namespace tarvex::cli
