// The tarvex commands. Each returns the exit status or throws UsageError
// (status 2) or RunError (status 1).
#ifndef TARVEX_TOOLS_COMMANDS_H
#define TARVEX_TOOLS_COMMANDS_H

#include <string>
#include <vector>

namespace tarvex::cli {

struct GlobalOptions {
  std::string module;   // --module; empty: beside the executable, then the build tree
  bool json = false;    // --json
  std::string workdir;  // --workdir; where ini/PTZ.ini is read and written
};

struct CameraOptions {
  std::string camera = "1";   // the deviceId, the camera's key in ini/PTZ.ini
  std::string channel = "1";  // passed back with every frame
  std::string address = "1";  // the device address; its low 8 bits are sent
  std::string port;           // empty: the virtual line (printed only)
};

int RunInfo(const GlobalOptions& global);
int RunSend(const GlobalOptions& global, const CameraOptions& camera, const std::string& gapMs,
            const std::vector<std::string>& words);
int RunTour(const GlobalOptions& global, const CameraOptions& camera, const std::string& forSeconds,
            const std::vector<std::string>& entries);
int RunDecode(const GlobalOptions& global, const std::vector<std::string>& hex);
int RunListen(const GlobalOptions& global, const std::string& port);
int RunDemo(const GlobalOptions& global);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_COMMANDS_H
