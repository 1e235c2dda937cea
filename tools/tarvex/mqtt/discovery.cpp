// SPDX-License-Identifier: Apache-2.0
// The fields are those of Home Assistant's documented MQTT discovery
// schemas for button, switch, sensor and binary_sensor.
#include "mqtt/discovery.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace tarvex::cli::mqtt {

namespace {

using nlohmann::json;

// Discovery's node and object ids take letters, digits, '_' and '-'. The
// others are written as '_' and two hex digits, and '_' as "__", so that no
// two names (a.b, a_b) share an id; names of letters, digits and '-' keep
// the id they always had.
std::string IdOf(const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  std::string id;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-') {
      id += c;
    } else if (c == '_') {
      id += "__";
    } else {
      id += '_';
      id += kHex[byte >> 4];
      id += kHex[byte & 15];
    }
  }
  return id;
}

// The ids of earlier versions, every character but letters, digits, '_'
// and '-' made '_': what an existing install may still retain.
std::string LegacyIdOf(const std::string& text) {
  std::string id = text;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  return id;
}

std::string ServerId(const ServerFacts& server) { return "tarvex_" + IdOf(server.name); }
std::string CameraId(const ServerFacts& server, const CameraFacts& camera) {
  return ServerId(server) + "_" + IdOf(camera.name);
}

json CameraDevice(const ServerFacts& server, const CameraFacts& camera) {
  return {{"identifiers", json::array({CameraId(server, camera)})},
          {"name", camera.name},
          {"model", "PTZ head, address " + std::to_string(camera.address) + ", channel " +
                        std::to_string(camera.channel)},
          {"serial_number", server.serial},
          {"sw_version", server.version},
          {"via_device", ServerId(server)}};
}

// What every camera entity has: its ids, its device and availability.
json Entity(const ServerFacts& server, const CameraFacts& camera, const std::string& object,
            const std::string& name) {
  return {{"name", name},
          {"unique_id", CameraId(server, camera) + "_" + object},
          {"availability_topic", server.prefix + "/status"},
          {"payload_available", "online"},
          {"payload_not_available", "offline"},
          {"qos", server.qos},
          {"device", CameraDevice(server, camera)}};
}

std::string ConfigTopic(const ServerFacts& server, const std::string& component,
                        const std::string& node, const std::string& object) {
  return server.discoveryPrefix + "/" + component + "/" + node + "/" + object + "/config";
}

Publication Button(const ServerFacts& server, const CameraFacts& camera, const std::string& object,
                   const std::string& name, const std::string& press) {
  json config = Entity(server, camera, object, name);
  config["command_topic"] = server.prefix + "/" + camera.name + "/command";
  config["payload_press"] = press;
  config["retain"] = false;
  return {ConfigTopic(server, "button", CameraId(server, camera), object), config.dump()};
}

Publication PresetButton(const ServerFacts& server, const CameraFacts& camera, int number,
                         const std::string& name) {
  const std::string object = "preset_" + std::to_string(number);
  return Button(server, camera, object, name.empty() ? "Preset " + std::to_string(number) : name,
                "recall:" + std::to_string(number));
}

}  // namespace

std::vector<Publication> ServerDiscovery(const ServerFacts& server) {
  const std::string id = ServerId(server);
  json config = {{"name", "Line server"},
                 {"unique_id", id + "_status"},
                 {"state_topic", server.prefix + "/status"},
                 {"payload_on", "online"},
                 {"payload_off", "offline"},
                 {"device_class", "connectivity"},
                 {"qos", server.qos},
                 {"device",
                  {{"identifiers", json::array({id})},
                   {"name", "tarvex serve " + server.name},
                   {"model", "PTZ line server"},
                   {"serial_number", server.serial},
                   {"sw_version", server.version}}}};
  return {{ConfigTopic(server, "binary_sensor", id, "status"), config.dump()}};
}

std::vector<Publication> CameraDiscovery(const ServerFacts& server, const CameraFacts& camera) {
  const std::string node = CameraId(server, camera);
  const std::string stateTopic = server.prefix + "/" + camera.name + "/state";
  std::vector<Publication> out;
  const std::string moveTime = "@" + std::to_string(kButtonMoveMs) + "ms";
  for (const char* direction : {"up", "down", "left", "right"}) {
    std::string name = direction;
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    out.push_back(Button(server, camera, direction, name, direction + moveTime));
  }
  out.push_back(Button(server, camera, "stop", "Stop", "stop"));
  if (camera.home >= 0)
    out.push_back(Button(server, camera, "home", "Home", "recall:" + std::to_string(camera.home)));
  if (camera.tour) {
    json tour = Entity(server, camera, "tour", "Tour");
    tour["command_topic"] = server.prefix + "/" + camera.name + "/command";
    tour["payload_on"] = "tour_start";
    tour["payload_off"] = "tour_stop";
    tour["state_topic"] = stateTopic;
    tour["value_template"] = "{{ 'ON' if value_json.touring else 'OFF' }}";
    tour["state_on"] = "ON";
    tour["state_off"] = "OFF";
    tour["retain"] = false;
    out.push_back({ConfigTopic(server, "switch", node, "tour"), tour.dump()});
  }
  json state = Entity(server, camera, "state", "State");
  state["state_topic"] = stateTopic;
  state["value_template"] =
      "{{ value_json.moving | join(', ') if value_json.moving else 'still' }}";
  state["json_attributes_topic"] = stateTopic;
  out.push_back({ConfigTopic(server, "sensor", node, "state"), state.dump()});
  return out;
}

std::vector<Publication> PresetDiscovery(const ServerFacts& server, const CameraFacts& camera,
                                         const std::map<int, std::string>& before,
                                         const std::map<int, std::string>& after) {
  std::vector<Publication> out;
  for (const auto& [number, name] : before)
    if (after.count(number) == 0)
      out.push_back({ConfigTopic(server, "button", CameraId(server, camera),
                                 "preset_" + std::to_string(number)),
                     ""});
  for (const auto& [number, name] : after) {
    const auto was = before.find(number);
    if (was == before.end() || was->second != name)
      out.push_back(PresetButton(server, camera, number, name));
  }
  return out;
}

std::vector<std::string> Nodes(const ServerFacts& server, const std::vector<CameraFacts>& cameras) {
  std::vector<std::string> nodes = {ServerId(server)};
  for (const CameraFacts& camera : cameras) nodes.push_back(CameraId(server, camera));
  return nodes;
}

std::vector<std::string> OwnNodes(const ServerFacts& server,
                                  const std::vector<CameraFacts>& cameras) {
  std::vector<std::string> nodes;
  auto add = [&](const std::string& node) {
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
  };
  const std::string legacy = "tarvex_" + LegacyIdOf(server.name);
  add(ServerId(server));
  add(legacy);
  for (const CameraFacts& camera : cameras) {
    add(CameraId(server, camera));
    add(legacy + "_" + LegacyIdOf(camera.name));
  }
  return nodes;
}

std::string NodeFilter(const ServerFacts& server, const std::string& node) {
  return server.discoveryPrefix + "/+/" + node + "/+/config";
}

bool OwnConfig(const ServerFacts& server, const std::string& payload) {
  const json config = json::parse(payload, nullptr, false);
  if (!config.is_object()) return false;
  const std::string status = server.prefix + "/status";
  return config.value("availability_topic", "") == status ||
         config.value("state_topic", "") == status;
}

}  // namespace tarvex::cli::mqtt
