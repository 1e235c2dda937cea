// SPDX-License-Identifier: Apache-2.0
// The tool as a host: the module loaded through its exports, one camera's
// driver reached through the CXDrv table, and the log that SendProc feeds.
#ifndef TARVEX_TOOLS_HOST_MODULE_H
#define TARVEX_TOOLS_HOST_MODULE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tarvex/tarvex.h"
#include "wire/command_words.h"

namespace tarvex::cli {

class FrameLog;

struct ModuleExports {
  FactroyCXDrvFn factory = nullptr;
  GetDrvInfoFn getDrvInfo = nullptr;
  GetConnectTypeFn getConnectType = nullptr;
  GetDefaultComParamFn getDefaultComParam = nullptr;
  GetUsertypeParamFn getUsertypeParam = nullptr;
};

// The loaded module. Throws RunError naming the paths tried, or the missing
// export.
class HostModule {
 public:
  // `explicitPath` when given; otherwise the module beside the executable,
  // then the one where an install puts it relative to the executable
  // (../lib/tarvex/ on Linux), then the one in `buildDirectory` (may be empty).
  HostModule(const std::string& explicitPath, const std::string& buildDirectory);
  // The same with no build tree: the tool itself never looks into one, since
  // an installed copy could not trust what a path baked in at build time
  // holds on another machine. In the build tree the module is beside it.
  explicit HostModule(const std::string& explicitPath);
  ~HostModule();
  HostModule(const HostModule&) = delete;
  HostModule& operator=(const HostModule&) = delete;

  const std::string& path() const { return path_; }
  void* handle() const { return library_; }
  const ModuleExports& exports() const { return exports_; }
  ComParam DefaultLine() const;
  // The version that the module's file carries; "unknown" when it has none.
  std::string FileVersion() const;

 private:
  std::string path_;
  void* library_ = nullptr;
  ModuleExports exports_;
};

// One camera's driver, released when this goes.
class Camera {
 public:
  // Creates the driver (its speed is read from ini/PTZ.ini in the current
  // directory) and sets channel and address. Frames go to `log`.
  Camera(const ModuleExports& exports, uint64_t deviceId, int channel, int address, FrameLog* log);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  int Control(int code, std::vector<uint8_t> parameter);
  // The speed word the driver holds (GetParam kind 1).
  uint16_t SpeedWord() const;
  // Stops a running tour and ends the driver; later calls do nothing.
  void Release();
  CXDrv* driver() const { return driver_; }

 private:
  CXDrv* driver_ = nullptr;
};

// The speed word a new driver for `deviceId` reads from ini/PTZ.ini in the
// current directory: what the module will use next time. The driver sends
// nothing and is released at once.
uint16_t SavedSpeedWord(const ModuleExports& exports, uint64_t deviceId);

// The module's stop frame for each of kMoveGroups, for one camera: taken
// from a driver of its own whose frames come back here and go nowhere else
// (a move of the group, then the stop, code 16), so that a run can stop
// every group it set moving without sending a new move to get the frame.
std::vector<std::vector<uint8_t>> CaptureStopFrames(const ModuleExports& exports, uint64_t deviceId,
                                                    int channel, int address);

// What a result of Control means.
std::string ResultMeaning(int code, int result);

// Where the package put the document `name` of the project's docs/ folder
// ("json.md"), found from the tool's own folder as installed; "docs/NAME",
// its place in the sources, when the tool does not run from a package.
std::string DocumentPath(const std::string& name);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_HOST_MODULE_H
