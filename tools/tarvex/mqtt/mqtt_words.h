// SPDX-License-Identifier: Apache-2.0
// What the MQTT front end reads and writes, apart from the broker: the
// broker's URL, the topics, and a command message turned into what the
// server carries out. Pure; bad input throws UsageError.
#ifndef TARVEX_TOOLS_MQTT_MQTT_WORDS_H
#define TARVEX_TOOLS_MQTT_MQTT_WORDS_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "wire/command_words.h"

namespace tarvex::cli::mqtt {

struct BrokerAddress {
  std::string host;
  int port = 1883;
  bool tls = false;  // mqtts://, port 8883 unless given
};
// mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; [v6]:PORT for IPv6.
BrokerAddress ParseBrokerUrl(const std::string& url);

// A name a topic level may hold: no '/', '+', '#' or NUL, not empty.
bool GoodTopicLevel(const std::string& name);

// One command message, as the server carries it out: an operation of the
// JSON protocol (docs/serve.md) on the topic's camera.
struct Order {
  std::string op = "command";        // command, hold, stop, tour_start or tour_stop
  nlohmann::json id;                 // the request's id; null for a plain word
  std::vector<HostCommand> steps;    // command and hold: in order
  int holdMs = 0;                    // hold: the move's life
  std::optional<std::string> name;   // a store's name
  std::vector<std::string> entries;  // tour_start: none for the configured tour
};
// A plain command word (`up@500ms`, `stop`, `recall:3`, `tour_start`) or a
// request object of the JSON protocol without "camera": "command", "hold",
// "stop", "tour_start", "tour_stop". A move without @TIME becomes a timed
// move of `moveLifeMs`, so that no sender leaves it running; a held one
// lives `holdMs` unless given "hold_ms".
Order ParseOrder(const std::string& payload, int moveLifeMs, int holdMs);

}  // namespace tarvex::cli::mqtt

#endif  // TARVEX_TOOLS_MQTT_MQTT_WORDS_H
