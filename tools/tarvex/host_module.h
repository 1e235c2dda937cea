// The tool as a host: the module loaded through its exports, one camera's
// driver reached through the CXDrv table, and the log that SendProc feeds.
#ifndef TARVEX_TOOLS_HOST_MODULE_H
#define TARVEX_TOOLS_HOST_MODULE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "command_words.h"
#include "tarvex/tarvex.h"

namespace tarvex::cli {

class SerialPort;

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
  // then the one in the build tree (`buildDirectory`, may be empty).
  HostModule(const std::string& explicitPath, const std::string& buildDirectory);
  // The same, with this build's own tree as the last place to look.
  explicit HostModule(const std::string& explicitPath);
  ~HostModule();
  HostModule(const HostModule&) = delete;
  HostModule& operator=(const HostModule&) = delete;

  const std::string& path() const { return path_; }
  void* handle() const { return library_; }
  const ModuleExports& exports() const { return exports_; }
  ComParam DefaultLine() const;

 private:
  std::string path_;
  void* library_ = nullptr;
  ModuleExports exports_;
};

// Where frames go: printed with their time since the log began, and written
// to the line when there is one. Called from SendProc on the host's thread
// and on the tour worker, so every entry is whole and in order.
class FrameLog {
 public:
  FrameLog(bool json, SerialPort* port);
  void Frame(int channel, const unsigned char* bytes, int length);
  // Also hands every frame to `tap`, on the sending thread, under the log's
  // lock (the demo feeds a simulated head so where there is no line).
  void SetTap(std::function<void(const uint8_t*, size_t)> tap) { tap_ = std::move(tap); }
  // A text line among the frames (skipped in JSON mode).
  void Text(const std::string& line);
  // A JSON object's members among the frames (skipped in text mode).
  void Json(const std::string& members);
  // The first failure to write to the line; empty when there was none.
  std::string WriteFailure();
  int frameCount();
  double Seconds() const;
  bool json() const { return json_; }

 private:
  void Emit(const std::string& line);
  std::mutex mutex_;
  const bool json_;
  SerialPort* const port_;
  const std::chrono::steady_clock::time_point start_;
  std::string writeFailure_;
  int frames_ = 0;
  std::function<void(const uint8_t*, size_t)> tap_;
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
  // Stops a running tour and ends the driver; later calls do nothing.
  void Release();
  CXDrv* driver() const { return driver_; }

 private:
  CXDrv* driver_ = nullptr;
};

// What a result of Control means.
std::string ResultMeaning(int code, int result);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_HOST_MODULE_H
