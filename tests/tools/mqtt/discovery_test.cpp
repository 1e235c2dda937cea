// SPDX-License-Identifier: Apache-2.0
// Home Assistant's discovery messages, field by field against its
// documented MQTT schemas (button, switch, sensor, binary_sensor, device),
// and each command they carry against what the command topic takes.
#include "mqtt/discovery.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "mqtt/mqtt_words.h"

namespace tarvex::cli::mqtt {
namespace {

using nlohmann::json;

const ServerFacts kServer{"line.1",        "TX-00000000000000AB", "1.2.3",
                          "tarvex/line.1", "homeassistant",       1};

CameraFacts Camera(int home, bool tour) {
  CameraFacts camera;
  camera.name = "gate.east";
  camera.deviceId = 5;
  camera.address = 0x17;
  camera.channel = 1;
  camera.home = home;
  camera.tour = tour;
  return camera;
}

struct Message {
  std::string component;
  std::string object;
  json config;
};

// Each topic in the form <prefix>/<component>/<node_id>/<object_id>/config.
std::vector<Message> Parsed(const std::vector<Publication>& publications) {
  const std::regex form(R"(^homeassistant/([a-z_]+)/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/config$)");
  std::vector<Message> out;
  for (const Publication& p : publications) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(p.topic, match, form)) << p.topic;
    if (match.empty()) continue;
    out.push_back({match[1], match[3], json::parse(p.payload)});
  }
  return out;
}

void ExpectCommandTaken(const json& config, const char* key) {
  ASSERT_TRUE(config.contains(key) && config[key].is_string()) << key;
  EXPECT_NO_THROW(ParseOrder(config[key].get<std::string>(), 3000, 250)) << config[key];
}

TEST(MqttDiscovery, EveryEntityFollowsItsSchema) {
  const json server = json::parse(ServerDiscovery(kServer).at(0).payload);
  const std::string serverId = server.at("device").at("identifiers").at(0);
  std::set<std::string> uniqueIds;
  std::set<std::string> objects;
  for (const Message& m : Parsed(CameraDiscovery(kServer, Camera(3, true)))) {
    SCOPED_TRACE(m.component + " " + m.object);
    objects.insert(m.object);
    const json& c = m.config;
    EXPECT_TRUE(c.at("name").is_string());
    EXPECT_TRUE(uniqueIds.insert(c.at("unique_id").get<std::string>()).second) << "unique_id twice";
    EXPECT_EQ(c.at("availability_topic"), "tarvex/line.1/status");
    EXPECT_EQ(c.at("payload_available"), "online");
    EXPECT_EQ(c.at("payload_not_available"), "offline");
    EXPECT_TRUE(c.at("qos").is_number_integer());
    const json& device = c.at("device");
    ASSERT_TRUE(device.at("identifiers").is_array());
    EXPECT_TRUE(device.at("identifiers").at(0).is_string());
    EXPECT_EQ(device.at("name"), "gate.east");
    EXPECT_TRUE(device.at("model").is_string());
    EXPECT_EQ(device.at("serial_number"), kServer.serial);
    EXPECT_EQ(device.at("sw_version"), "1.2.3");
    EXPECT_EQ(device.at("via_device"), serverId);
    if (m.component == "button") {
      EXPECT_EQ(c.at("command_topic"), "tarvex/line.1/gate.east/command");
      ExpectCommandTaken(c, "payload_press");
    } else if (m.component == "switch") {
      EXPECT_EQ(c.at("command_topic"), "tarvex/line.1/gate.east/command");
      EXPECT_EQ(c.at("state_topic"), "tarvex/line.1/gate.east/state");
      ExpectCommandTaken(c, "payload_on");
      ExpectCommandTaken(c, "payload_off");
      EXPECT_TRUE(c.at("value_template").is_string());
    } else {
      EXPECT_EQ(m.component, "sensor");
      EXPECT_EQ(c.at("state_topic"), "tarvex/line.1/gate.east/state");
    }
  }
  EXPECT_EQ(objects, (std::set<std::string>{"up", "down", "left", "right", "stop", "home", "tour",
                                            "state"}));
}

TEST(MqttDiscovery, TheServerIsTheConnectivitySensorOfItsStatus) {
  const std::vector<Message> messages = Parsed(ServerDiscovery(kServer));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].component, "binary_sensor");
  const json& c = messages[0].config;
  EXPECT_EQ(c.at("state_topic"), "tarvex/line.1/status");
  EXPECT_EQ(c.at("payload_on"), "online");
  EXPECT_EQ(c.at("payload_off"), "offline");
  EXPECT_EQ(c.at("device_class"), "connectivity");
  EXPECT_EQ(c.at("device").at("serial_number"), kServer.serial);
}

TEST(MqttDiscovery, NoHomeButtonOrTourSwitchWhereNoneIsConfigured) {
  for (const Message& m : Parsed(CameraDiscovery(kServer, Camera(-1, false)))) {
    EXPECT_NE(m.object, "home");
    EXPECT_NE(m.component, "switch");
  }
}

TEST(MqttDiscovery, PresetButtonsFollowTheBook) {
  struct Case {
    const char* what;
    std::map<int, std::string> before;
    std::map<int, std::string> after;
    std::map<std::string, std::string> shown;  // object: name, "" when removed
  };
  for (const Case& c : std::vector<Case>{
           {"stored", {}, {{3, "Gate"}, {4, ""}}, {{"preset_3", "Gate"}, {"preset_4", "Preset 4"}}},
           {"renamed", {{3, "Gate"}}, {{3, "Door"}}, {{"preset_3", "Door"}}},
           {"forgotten", {{3, "Gate"}, {4, ""}}, {{4, ""}}, {{"preset_3", ""}}},
           {"unchanged", {{3, "Gate"}}, {{3, "Gate"}}, {}},
       }) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> shown;
    for (const Publication& p : PresetDiscovery(kServer, Camera(-1, false), c.before, c.after)) {
      const std::string object = p.topic.substr(0, p.topic.rfind('/'));
      const std::string id = object.substr(object.rfind('/') + 1);
      if (p.payload.empty()) {
        shown[id] = "";
        continue;
      }
      const json config = json::parse(p.payload);
      shown[id] = config.at("name");
      EXPECT_EQ(config.at("payload_press"), "recall:" + id.substr(7));
    }
    EXPECT_EQ(shown, c.shown);
  }
}

}  // namespace
}  // namespace tarvex::cli::mqtt
