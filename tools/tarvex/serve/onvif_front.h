// SPDX-License-Identifier: Apache-2.0
// The ONVIF front end of `tarvex serve` (--onvif): the cameras as ONVIF PTZ
// profiles on one device. Built where the platform has it (Linux); the
// other platforms refuse the option.
#ifndef TARVEX_TOOLS_SERVE_ONVIF_FRONT_H
#define TARVEX_TOOLS_SERVE_ONVIF_FRONT_H

#include <memory>
#include <string>
#include <vector>

#include "serve/server.h"

namespace tarvex::cli::serve {

struct OnvifSettings {
  std::string address;    // --onvif HOST:PORT (a bare PORT: 127.0.0.1)
  std::string usersFile;  // --users; empty: no authentication, loopback only
  // The users file is a systemd credential: its mode is systemd's, which
  // lets only the service read it, so the owner-only check is not made.
  bool usersFromCredential = false;
  bool discovery = true;                 // --no-discovery turns it off
  std::vector<std::string> discoveryOn;  // --discovery-on: interface names; empty: every one
  bool nonceReuse = false;               // --onvif-nonce-reuse
  std::string stateFile;                 // the device's serial number and PTZ settings
  std::string version;                   // the firmware version clients see
};

// Reads the users file and checks the address; throws UsageError or
// RunError. The sockets are opened when the server starts it.
std::shared_ptr<FrontEnd> MakeOnvifFrontEnd(const OnvifSettings& settings);

// The users file as the browser panel reads it (the same file and rules,
// its view-only mark too). Throws RunError.
login::PanelUsers ReadPanelUsers(const std::string& path, bool fromCredential);

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_ONVIF_FRONT_H
