// SPDX-License-Identifier: Apache-2.0
#include "mqtt/mqtt_words.h"

#include <algorithm>
#include <cmath>

#include "serve/operations.h"
#include "wire/errors.h"

namespace tarvex::cli::mqtt {

namespace {

using nlohmann::json;

// The operations a command topic takes; the others belong to a
// connection (subscribe) or to the whole server (cameras, version).
const char* const kTopicOps[] = {"command", "hold", "stop", "tour_start", "tour_stop"};

// Returns null both for an op that a command topic does not take and for one that the table lacks,
// so the caller has a single test. The pointer leads into a function-local static that is built on
// the first call and never changed, so it stays valid after the return.
const serve::OperationKeys* KeysOf(const std::string& op) {
  static const std::vector<serve::OperationKeys> table = serve::JsonOperationKeys();
  if (std::find(std::begin(kTopicOps), std::end(kTopicOps), op) == std::end(kTopicOps))
    return nullptr;
  for (const auto& keys : table)
    if (keys.name == op) return &keys;
  return nullptr;
}

// Decides two things: which steps Steps gives a time to, and which codes "hold" accepts.
bool IsMove(int code) { return code >= 1 && code <= 15; }

// Untimed moves get the bounded life.
std::vector<HostCommand> Steps(const std::string& words, int moveLifeMs) {
  std::vector<HostCommand> steps;
  size_t at = 0;
  while ((at = words.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
    // The last word has no blank after it, so npos is cut down to the size. "up@500ms stop" gives
    // 0 to 8, then 9 to 13, and the next search from 13 ends the loop.
    const size_t end = std::min(words.find_first_of(" \t\r\n", at), words.size());
    steps.push_back(ParseHostCommand(words.substr(at, end - at)));
    at = end;
  }
  if (steps.empty()) throw UsageError("no command: give one, e.g. stop");
  // Only moves that came without a time are changed. Dividing by 1000.0 keeps the fraction: 1500
  // ms becomes 1.5 s, where a whole-number division would give 1.
  for (HostCommand& step : steps)
    if (IsMove(step.code) && step.holdSeconds <= 0) step.holdSeconds = moveLifeMs / 1000.0;
  return steps;
}

// Turns a request into the text form, so that both forms go through ParseHostCommand. "command"
// wins over "code"; code 5 with value 3 becomes "5:3". Without "command" the request must hold
// "code", since [] on a const json does not supply a missing key.
std::string WordsOf(const json& request) {
  if (request.contains("command")) {
    if (!request["command"].is_string()) throw UsageError("\"command\" is a string");
    return request["command"].get<std::string>();
  }
  if (!request["code"].is_number_unsigned()) throw UsageError("\"code\" is 0 to 65535");
  std::string word = std::to_string(request["code"].get<uint64_t>());
  if (request.contains("value")) {
    if (!request["value"].is_number_unsigned()) throw UsageError("\"value\" is a whole number");
    word += ":" + std::to_string(request["value"].get<uint64_t>());
  }
  return word;
}

// The number goes through text so that ParseNumber checks the full 64-bit value before it is
// narrowed to int. The default holdMs is returned without that range check.
int HoldOf(const json& request, int holdMs) {
  if (!request.contains("hold_ms")) return holdMs;
  if (!request["hold_ms"].is_number_unsigned()) throw UsageError("\"hold_ms\" is 20 to 60000");
  return static_cast<int>(
      ParseNumber("\"hold_ms\"", std::to_string(request["hold_ms"].get<uint64_t>()), 20, 60000));
}

Order FromRequest(const json& request, int moveLifeMs, int holdMs) {
  if (!request.contains("op") || !request["op"].is_string())
    throw UsageError("a request object needs \"op\", e.g. \"command\"");
  Order order;
  order.op = request["op"].get<std::string>();
  // The id keeps whatever JSON type the sender gave it; without one it is null.
  order.id = request.value("id", json());
  // This must come before "camera" is filled in below, where a sender's own key could no longer be
  // told apart.
  if (request.contains("camera"))
    throw UsageError("the topic names the camera: give no \"camera\"");
  const serve::OperationKeys* keys = KeysOf(order.op);
  if (keys == nullptr)
    throw UsageError("\"" + order.op +
                     "\" is not taken on a command topic: \"command\", \"hold\", \"stop\", "
                     "\"tour_start\" or \"tour_stop\"");
  json checked = request;
  // Set on a copy, so the key check sees a camera while the request stays as it was sent.
  checked["camera"] = "";  // the topic's
  if (const auto problem = serve::KeysProblem(*keys, checked)) throw UsageError(*problem);
  // A move's own speed is the JSON lines' and ONVIF's; here, unread, it
  // would be lost without a word.
  if (request.contains("speed"))
    throw UsageError("\"" + order.op +
                     "\" takes no key \"speed\" over MQTT: its moves go at the "
                     "camera's speed word");
  // An explicit "detach": false passes, the same as no key.
  if (request.value("detach", false))
    throw UsageError("a move over MQTT lives only as long as its sender's intent: no \"detach\"");
  if (request.contains("name")) {
    if (!request["name"].is_string()) throw UsageError("\"name\" is a string");
    order.name = request["name"].get<std::string>();
  }
  if (request.contains("entries")) {
    if (!request["entries"].is_array()) throw UsageError("\"entries\" is a list of strings");
    for (const json& entry : request["entries"]) {
      if (!entry.is_string()) throw UsageError("\"entries\" is a list of strings");
      order.entries.push_back(entry.get<std::string>());
    }
  }
  // The other ops leave steps empty.
  if (order.op == "command") order.steps = Steps(WordsOf(request), moveLifeMs);
  if (order.op == "hold") {
    // The text is parsed in one piece, not split at blanks as in Steps, so a hold has exactly one
    // step.
    order.steps = {ParseHostCommand(WordsOf(request))};
    // Tested after parsing, because the move may have come as a word or as a code.
    if (!IsMove(order.steps[0].code) || order.steps[0].holdSeconds > 0)
      throw UsageError("\"hold\" takes one move (codes 1 to 15) without @TIME");
    order.holdMs = HoldOf(request, holdMs);
  }
  return order;
}

}  // namespace

BrokerAddress ParseBrokerUrl(const std::string& url) {
  BrokerAddress broker;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    broker.tls = true;
    broker.port = 8883;
  } else {
    throw UsageError("--mqtt " + url + ": give mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
  }
  // Only one slash is dropped; a second one stays in the host or port.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos)
      throw UsageError("--mqtt " + url + ": no ']' after an IPv6 address");
    // "[::1]:1884" has its ']' at 4, so the host is "::1" and the port text starts at 6.
    broker.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') throw UsageError("--mqtt " + url + ": ':PORT' after ']'");
      port = rest.substr(close + 2);
    }
  } else {
    // Without brackets the first colon ends the host, so a bare "::1" leaves it empty and is
    // refused below.
    const size_t colon = rest.find(':');
    broker.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  if (broker.host.empty() || broker.host.find_first_of("/@?#") != std::string::npos)
    throw UsageError("--mqtt " + url + ": no host name; give mqtt://HOST[:PORT]");
  if (!port.empty()) broker.port = static_cast<int>(ParseNumber("--mqtt port", port, 1, 65535));
  return broker;
}

bool GoodTopicLevel(const std::string& name) {
  // The length 4 is needed: without it the set would end before the NUL.
  return !name.empty() && name.find_first_of(std::string("/+#\0", 4)) == std::string::npos;
}

Order ParseOrder(const std::string& payload, int moveLifeMs, int holdMs) {
  const size_t first = payload.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) throw UsageError("an empty message: give a command, e.g. stop");
  if (payload[first] == '{') {
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // fails the next test.
    const json request = json::parse(payload, nullptr, false);
    if (!request.is_object()) throw UsageError("not a JSON object");
    return FromRequest(request, moveLifeMs, holdMs);
  }
  const size_t last = payload.find_last_not_of(" \t\r\n");
  std::string word = payload.substr(first, last - first + 1);
  // Lets "tour-start" pass for "tour_start". Only this copy is changed; Steps below gets the
  // payload with its dashes.
  std::replace(word.begin(), word.end(), '-', '_');
  Order order;
  if (word == "tour_start" || word == "tour_stop") {
    order.op = word;  // the configured tour, as the JSON protocol's ops
    return order;
  }
  // The op stays "command", so a plain "stop" is a step of a command, not the op "stop".
  order.steps = Steps(payload, moveLifeMs);
  return order;
}

}  // namespace tarvex::cli::mqtt
