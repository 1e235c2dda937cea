// SPDX-License-Identifier: Apache-2.0
#include "host/host_module.h"

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "host/frame_log.h"
#include "host/module_library.h"
#include "host/moving_groups.h"
#include "wire/code_table.h"
#include "wire/decode.h"

#ifndef TARVEX_MODULE_FROM_TOOL
#define TARVEX_MODULE_FROM_TOOL ""
#endif
#ifndef TARVEX_DOCS_FROM_TOOL
#define TARVEX_DOCS_FROM_TOOL ""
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

int TARVEX_CDECL SendNowhere(CXDrv*, int, const unsigned char*, int, int) { return 0; }

// The capturing driver sends only from the thread that calls its Control.
thread_local std::vector<uint8_t> captured;

int TARVEX_CDECL SendToCapture(CXDrv*, int, const unsigned char* frame, int length, int) {
  if (length > 0) captured.assign(frame, frame + length);
  return 0;
}

template <typename Fn>
Fn Export(void* library, const std::string& path, const char* name) {
  void* address = platform::FindSymbol(library, name);
  if (address == nullptr)
    throw RunError(path + " is not a Tarvex module: it lacks the export " + name);
  return reinterpret_cast<Fn>(address);
}

// `directory` (with its trailing separator) joined with `relative`, each of
// whose leading "../" takes one folder off `directory`.
std::string Join(std::string directory, std::string relative) {
  while (relative.rfind("../", 0) == 0 && directory.size() > 1) {
    directory.pop_back();
    const size_t parent = directory.find_last_of("/\\");
    if (parent == std::string::npos) break;
    directory.erase(parent + 1);
    relative.erase(0, 3);
  }
  // A Windows folder gets Windows separators all the way.
  if (directory.find('\\') != std::string::npos)
    for (char& c : relative)
      if (c == '/') c = '\\';
  return directory + relative;
}

std::vector<std::string> Candidates(const std::string& explicitPath,
                                    const std::string& buildDirectory) {
  if (!explicitPath.empty()) {
    // The system would look a bare name up in its library path, not here:
    // a name without a folder means the file in the working directory.
    if (explicitPath.find_first_of("/\\") == std::string::npos) {
      std::error_code ignored;
      return {(std::filesystem::current_path(ignored) / explicitPath).string()};
    }
    return {explicitPath};
  }
  std::vector<std::string> paths;
  const std::string beside = platform::ExecutableDirectory();
  if (!beside.empty()) {
    paths.push_back(beside + platform::ModuleFileName());
    const std::string installed = TARVEX_MODULE_FROM_TOOL;
    if (!installed.empty())
      paths.push_back(Join(beside, installed + "/" + platform::ModuleFileName()));
  }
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

HostModule::HostModule(const std::string& explicitPath) : HostModule(explicitPath, std::string()) {}

HostModule::~HostModule() { platform::CloseLibrary(library_); }

std::string HostModule::FileVersion() const {
  const std::string version = platform::ModuleFileVersion(path_);
  return version.empty() ? "unknown" : version;
}

ComParam HostModule::DefaultLine() const {
  ComParam line{};
  exports_.getDefaultComParam(&line);
  return line;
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

uint16_t Camera::SpeedWord() const {
  const void* word = driver_->GetParam(1, 0);
  return word != nullptr ? *static_cast<const uint16_t*>(word) : 0;
}

uint16_t SavedSpeedWord(const ModuleExports& exports, uint64_t deviceId) {
  CXDrv* slot = nullptr;
  CXDrv* driver = exports.factory(&slot, static_cast<unsigned>(deviceId & 0xFFFFFFFFu),
                                  static_cast<unsigned>(deviceId >> 32), SendNowhere, 0);
  if (driver == nullptr) throw RunError("the module could not create a driver (out of memory)");
  const void* word = driver->GetParam(1, 0);
  const uint16_t speed = word != nullptr ? *static_cast<const uint16_t*>(word) : 0;
  driver->Release();
  return speed;
}

void Camera::Release() {
  if (driver_ == nullptr) return;
  driver_->Release();
  driver_ = nullptr;
  activeLog.store(nullptr);
}

std::vector<std::vector<uint8_t>> CaptureStopFrames(const ModuleExports& exports, uint64_t deviceId,
                                                    int channel, int address) {
  CXDrv* slot = nullptr;
  CXDrv* driver = exports.factory(&slot, static_cast<unsigned>(deviceId & 0xFFFFFFFFu),
                                  static_cast<unsigned>(deviceId >> 32), SendToCapture, 0);
  if (driver == nullptr) throw RunError("the module could not create a driver (out of memory)");
  driver->SetAddress(channel, address, 0);
  std::vector<std::vector<uint8_t>> stops;
  for (const MoveGroup& group : kMoveGroups) {
    driver->Control(group.firstCode, nullptr, 0);
    captured.clear();
    driver->Control(TARVEX_CODE_STOP, nullptr, 0);
    stops.push_back(captured);
  }
  driver->Release();
  return stops;
}

std::string ResultMeaning(int code, int result) {
  switch (result) {
    case 0:
      return "done";
    case 1:
      return code == TARVEX_CODE_TOUR_START ? "the module has no preset tour" : "unsupported code";
    case 2:
      return "empty tour list";
    case 3:
      return "no tour worker thread could be made";
    default:
      return "unknown result";
  }
}

std::string DocumentPath(const std::string& name) {
  const std::string beside = platform::ExecutableDirectory();
  const std::string installed = TARVEX_DOCS_FROM_TOOL;
  if (!beside.empty() && !installed.empty()) {
    const std::string path = Join(beside, installed + "/" + name);
    std::error_code ignored;
    if (std::filesystem::is_regular_file(path, ignored)) return path;
  }
  return "docs/" + name;
}

}  // namespace tarvex::cli
