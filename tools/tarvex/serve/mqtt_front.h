// SPDX-License-Identifier: Apache-2.0
// The MQTT front end of `tarvex serve` (--mqtt): the cameras on a message
// broker (docs/mqtt.md). Built where its client library is (Linux); the
// other platforms refuse the option.
#ifndef TARVEX_TOOLS_SERVE_MQTT_FRONT_H
#define TARVEX_TOOLS_SERVE_MQTT_FRONT_H

#include <memory>
#include <string>

#include "serve/server.h"

namespace tarvex::cli::serve {

struct MqttSettings {
  MqttConfig config;     // the [mqtt] section with --mqtt over it
  std::string password;  // read from password_file; empty: none
  std::string version;   // the tool's, for discovery
  int holdMs = 250;      // a held move's life, as on the socket
};

// Checks the settings; throws UsageError. It connects once the server
// starts it, and keeps trying while the broker cannot be reached.
std::shared_ptr<FrontEnd> MakeMqttFrontEnd(const MqttSettings& settings);

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_MQTT_FRONT_H
