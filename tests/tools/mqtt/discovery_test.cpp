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

TEST(MqttDiscovery, NamesApartHaveIdsApart) {
  // Camera names take letters, digits, '-', '_' and '.'; server names any
  // topic level.
  const ServerFacts line1{"line1", "TX-1", "1", "tarvex/line1", "homeassistant", 1};
  struct Case {
    const char* camera;
    const char* id;
  };
  std::set<std::string> ids;
  for (const Case& c : std::vector<Case>{
           {"gate-East2", "tarvex_line1_gate-East2"},  // as earlier versions had it
           {"a.b", "tarvex_line1_a_2eb"},
           {"a_b", "tarvex_line1_a__b"},
           {"a_2eb", "tarvex_line1_a__2eb"},
           {"a..b", "tarvex_line1_a_2e_2eb"},
           {"a__b", "tarvex_line1_a____b"},
       }) {
    SCOPED_TRACE(c.camera);
    CameraFacts camera = Camera(-1, false);
    camera.name = c.camera;
    const json config = json::parse(CameraDiscovery(line1, camera).at(0).payload);
    EXPECT_EQ(config.at("device").at("identifiers").at(0), c.id);
    EXPECT_TRUE(ids.insert(c.id).second) << "an id twice";
  }
  const ServerFacts spaced{"line 1", "TX-1", "1", "tarvex/line 1", "homeassistant", 1};
  EXPECT_EQ(json::parse(ServerDiscovery(spaced).at(0).payload).at("unique_id"),
            "tarvex_line_201_status");
}

TEST(MqttDiscovery, OwnNodesAreTheCurrentAndEarlierIds) {
  const std::vector<std::string> nodes = OwnNodes(kServer, {Camera(-1, false)});
  EXPECT_EQ(std::set<std::string>(nodes.begin(), nodes.end()),
            (std::set<std::string>{"tarvex_line_2e1", "tarvex_line_1",
                                   "tarvex_line_2e1_gate_2eeast", "tarvex_line_1_gate_east"}));
  CameraFacts plain = Camera(-1, false);
  plain.name = "gate";
  const ServerFacts line1{"line1", "TX-1", "1", "tarvex/line1", "homeassistant", 1};
  EXPECT_EQ(OwnNodes(line1, {plain}),
            (std::vector<std::string>{"tarvex_line1", "tarvex_line1_gate"}))
      << "an id that did not change is subscribed once";
  EXPECT_EQ(NodeFilter(kServer, "tarvex_line_1"), "homeassistant/+/tarvex_line_1/+/config");
}

TEST(MqttDiscovery, OwnConfigIsTheOneOnTheServersStatus) {
  const ServerFacts other{"line2", "TX-2", "1", "tarvex/line2", "homeassistant", 1};
  struct Case {
    const char* what;
    std::string payload;
    bool own;
  };
  for (const Case& c : std::vector<Case>{
           {"a camera's", CameraDiscovery(kServer, Camera(3, true)).at(0).payload, true},
           {"the server's sensor", ServerDiscovery(kServer).at(0).payload, true},
           {"another server's", CameraDiscovery(other, Camera(3, true)).at(0).payload, false},
           {"another server's sensor", ServerDiscovery(other).at(0).payload, false},
           {"not JSON", "{", false},
           {"an array", "[]", false},
           {"no topics", "{\"name\":\"x\"}", false},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OwnConfig(kServer, c.payload), c.own);
  }
}

}  // namespace
}  // namespace tarvex::cli::mqtt
