// SPDX-License-Identifier: Apache-2.0
// The commands waiting for the server's thread: which a later one drops.
#include "mqtt/order_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::cli::mqtt {
namespace {

// Runs a table of command sequences through a queue and checks which commands survive and which
// are displaced. Each case pushes its whole sequence before popping anything, so earlier commands
// are still waiting when later ones arrive. Push hands back what it displaced, Pop drains the
// rest, and the two lists are compared separately, order included.
struct Sent {
  const char* camera;
  const char* payload;
};

TEST(MqttOrderQueue, ALaterMoveOfTheGroupDropsTheWaitingOne) {
  struct Case {
    const char* what;
    std::vector<Sent> sent;
    std::vector<std::string> kept;     // "camera payload", in order
    std::vector<std::string> dropped;  // in the order they were dropped
  };
  // In the stop case, the second left drops the right just before it, but its search ends at the
  // first stop, so the left before that stop is kept. In the zoom case, the second move passes
  // over zoom-in to drop left, then zoom-out passes over right to drop zoom-in.
  for (const Case& c : std::vector<Case>{
           {"moves of a group",
            {{"a", "left"}, {"a", "right"}, {"a", "up@200ms"}},
            {"a up@200ms"},
            {"a left", "a right"}},
           {"a held move too",
            {{"a", "left"}, {"a", R"({"op":"hold","command":"right"})"}},
            {R"(a {"op":"hold","command":"right"})"},
            {"a left"}},
           {"the stop stays, and what came before it",
            {{"a", "left"}, {"a", "stop"}, {"a", "right"}, {"a", "left"}, {"a", "stop"}},
            {"a left", "a stop", "a left", "a stop"},
            {"a right"}},
           {"a recall, a store and a tour end the search",
            {{"a", "left"},
             {"a", "recall:3"},
             {"a", "right"},
             {"a", "26:4"},
             {"a", "left"},
             {"a", "tour_start"},
             {"a", "right"}},
            {"a left", "a recall:3", "a right", "a 26:4", "a left", "a tour_start", "a right"},
            {}},
           {"another group is passed over, not dropped",
            {{"a", "left"}, {"a", "zoom-in"}, {"a", "right"}, {"a", "zoom-out"}},
            {"a right", "a zoom-out"},
            {"a left", "a zoom-in"}},
           {"other cameras are passed over",
            {{"a", "left"}, {"b", "left"}, {"b", "stop"}, {"a", "right"}},
            {"b left", "b stop", "a right"},
            {"a left"}},
           {"several steps and a named store are kept whole",
            {{"a", "right@300ms up@200ms"},
             {"a", "left"},
             {"a", R"({"op":"command","command":"26:5","name":"Gate"})"},
             {"a", "left"}},
            {"a right@300ms up@200ms", "a left",
             R"(a {"op":"command","command":"26:5","name":"Gate"})", "a left"},
            {}},
       }) {
    SCOPED_TRACE(c.what);
    // A new queue for each case keeps leftovers of one from being dropped by the next.
    OrderQueue<std::string> queue;
    std::vector<std::string> dropped;
    for (const Sent& s : c.sent) {
      // The label travels as the entry's extra, so kept and dropped entries can be told apart
      // without comparing parsed orders.
      const std::string text = std::string(s.camera) + " " + s.payload;
      for (const auto& gone : queue.Push({s.camera, ParseOrder(s.payload, 3000, 250), text}))
        dropped.push_back(gone.extra);
    }
    std::vector<std::string> kept;
    while (auto entry = queue.Pop()) kept.push_back(entry->extra);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(dropped, c.dropped);
    // Checks that the size agrees with Pop having run dry.
    EXPECT_EQ(queue.size(), 0u);
  }
}

}  // namespace
}  // namespace tarvex::cli::mqtt
