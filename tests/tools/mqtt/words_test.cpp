// SPDX-License-Identifier: Apache-2.0
// The MQTT front end's broker URLs and command messages.
#include <gtest/gtest.h>

#include "mqtt/mqtt_words.h"
#include "wire/errors.h"

namespace tarvex::cli::mqtt {
namespace {

// The URL's scheme decides two things at once, TLS and the default port: mqtt gives 1883 without
// TLS, mqtts 8883 with it. A port in the URL replaces the default but leaves TLS as the scheme set
// it.
TEST(MqttBrokerUrl, FormsAndDefaultPorts) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    bool tls;
  };
  // The third row's trailing slash must not end up in the host, and the last row's brackets only
  // keep the colons of ::1 apart from the port, so the host comes back without them.
  for (const Case& c : std::vector<Case>{{"mqtt://broker", "broker", 1883, false},
                                         {"mqtt://127.0.0.1:1884", "127.0.0.1", 1884, false},
                                         {"mqtts://broker.site/", "broker.site", 8883, true},
                                         {"mqtts://[::1]:9000", "::1", 9000, true}}) {
    const BrokerAddress broker = ParseBrokerUrl(c.url);
    EXPECT_EQ(broker.host, c.host) << c.url;
    EXPECT_EQ(broker.port, c.port) << c.url;
    EXPECT_EQ(broker.tls, c.tls) << c.url;
  }
}

TEST(MqttBrokerUrl, RefusesWhatIsNotABroker) {
  // In turn: no scheme, a foreign scheme, no host, no host before a port, ports outside 1 to
  // 65535, and a bracket that never closes.
  for (const char* url : {"broker:1883", "tcp://broker", "mqtt://", "mqtt://:1883",
                          "mqtt://broker:0", "mqtt://broker:70000", "mqtt://[::1"})
    EXPECT_THROW(ParseBrokerUrl(url), UsageError) << url;
}

TEST(MqttOrder, WordsAndRequestsBecomeTheServersOrders) {
  struct Case {
    const char* payload;
    const char* op;
    std::vector<int> codes;
    // Made from the 3000 ms passed to ParseOrder unless the word has its own time: "right@300ms
    // up" gives 0.3 for the first step and 3 for the second.
    std::vector<double> times;  // each step's stop after, seconds; -1: none
    int holdMs;
  };
  // A plain move lives 3 s, a held one 250 ms.
  for (const Case& c : std::vector<Case>{
           {"up", "command", {1}, {3}, 0},
           {"up@500ms\n", "command", {1}, {0.5}, 0},
           {"stop", "command", {16}, {-1}, 0},
           {"recall:3", "command", {25}, {-1}, 0},
           {"tour_start", "tour_start", {}, {}, 0},
           {"tour-stop", "tour_stop", {}, {}, 0},
           {R"({"op":"command","command":"recall:3","id":7})", "command", {25}, {-1}, 0},
           {R"({"op":"command","command":"right@300ms up"})", "command", {4, 1}, {0.3, 3}, 0},
           {R"({"op":"command","code":2})", "command", {2}, {3}, 0},
           {R"({"op":"hold","command":"left"})", "hold", {3}, {-1}, 250},
           {R"({"op":"hold","command":"left","hold_ms":800})", "hold", {3}, {-1}, 800},
           {R"({"op":"stop"})", "stop", {}, {}, 0},
       }) {
    // The rows share the same assertions, so the payload is what tells which one failed.
    SCOPED_TRACE(c.payload);
    const Order order = ParseOrder(c.payload, 3000, 250);
    EXPECT_EQ(order.op, c.op);
    // Fatal because the loop below indexes the steps by the expected count; a shorter list would
    // be read past its end.
    ASSERT_EQ(order.steps.size(), c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i) {
      EXPECT_EQ(order.steps[i].code, c.codes[i]);
      EXPECT_DOUBLE_EQ(order.steps[i].holdSeconds, c.times[i]);
    }
    // Nonzero just for a hold: the 250 passed in, or the message's own hold_ms, as in the row with
    // 800.
    EXPECT_EQ(order.holdMs, c.holdMs);
  }
  EXPECT_EQ(ParseOrder(R"({"op":"command","command":"up","id":"x"})", 3000, 250).id, "x");
}

TEST(MqttOrder, RefusesWithTheReason) {
  struct Case {
    const char* payload;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {"", "empty"},
           {"recall:3@1s", "only a move"},
           {"sideways", "sideways"},
           {R"({"op":"command","camera":"a","command":"up"})", "the topic names the camera"},
           {R"({"op":"cameras"})", "not taken on a command topic"},
           {R"({"op":"command"})", "needs"},
           {R"({"op":"command","command":"up","speed":3})", "takes no key \"speed\""},
           {R"({"op":"command","command":"up","detach":true})", "no \"detach\""},
           {R"({"op":"hold","command":"stop"})", "takes one move"},
           {R"({"op":"command","command":1})", "is a string"},
           {"{not json", "not a JSON object"},
       }) {
    // EXPECT_THROW would check the type alone; the message is needed too. An exception of another
    // type is not caught here and fails the whole test.
    try {
      ParseOrder(c.payload, 3000, 250);
      ADD_FAILURE() << c.payload << ": taken";
    } catch (const UsageError& error) {
      // A part of the message is enough, so the wording around it may change.
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << c.payload << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace tarvex::cli::mqtt
