// SPDX-License-Identifier: Apache-2.0
// Home Assistant's MQTT discovery messages for the server's cameras: one
// device per camera, its buttons, its tour switch and its state sensor,
// each retained under the discovery prefix; the line server itself is a
// device with a connectivity sensor, the cameras' via_device. Pure.
#ifndef TARVEX_TOOLS_MQTT_DISCOVERY_H
#define TARVEX_TOOLS_MQTT_DISCOVERY_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvex::cli::mqtt {

struct ServerFacts {
  std::string name;    // the server's name
  std::string serial;  // the server's serial number
  std::string version;
  std::string prefix;           // the topics' prefix
  std::string discoveryPrefix;  // homeassistant
  int qos = 1;
};

struct CameraFacts {
  std::string name;
  uint64_t deviceId = 0;
  int address = 0;
  int channel = 0;
  int home = -1;      // the home preset; -1: none, no home button
  bool tour = false;  // a tour is configured: the switch
};

// A retained message; an empty payload removes the entity.
struct Publication {
  std::string topic;
  std::string payload;
};

// How long a direction button moves the head.
inline constexpr int kButtonMoveMs = 500;

std::vector<Publication> ServerDiscovery(const ServerFacts& server);
// Every entity of the camera but its presets' buttons.
std::vector<Publication> CameraDiscovery(const ServerFacts& server, const CameraFacts& camera);
// The preset buttons to publish or remove for a book that was `before`
// and is `after` (number to name, "" for none): new and renamed ones
// published, gone ones removed.
std::vector<Publication> PresetDiscovery(const ServerFacts& server, const CameraFacts& camera,
                                         const std::map<int, std::string>& before,
                                         const std::map<int, std::string>& after);

// The node ids of this server's discovery messages: its own and each
// camera's.
std::vector<std::string> Nodes(const ServerFacts& server, const std::vector<CameraFacts>& cameras);
// The node ids under which this server's discovery messages may be
// retained: the current ones and those of earlier versions, whose ids
// mapped some names alike.
std::vector<std::string> OwnNodes(const ServerFacts& server,
                                  const std::vector<CameraFacts>& cameras);
// The subscription to every discovery message of `node`.
std::string NodeFilter(const ServerFacts& server, const std::string& node);
// Whether a retained discovery message is this server's: its availability
// (or, the server's own sensor, its state) is the server's status topic.
// An id alone would not tell: two servers' names may once have mapped to
// one id.
bool OwnConfig(const ServerFacts& server, const std::string& payload);

}  // namespace tarvex::cli::mqtt

#endif  // TARVEX_TOOLS_MQTT_DISCOVERY_H
