// SPDX-License-Identifier: Apache-2.0
// The commands that came from the broker and wait for the server's thread.
// A server slower than its publishers must not make the broker queue them
// (its queue for a client is bounded and drops what follows, a stop
// among it), so they wait here; while they wait, a move that a later move
// of the same group on the same camera replaces is dropped. A stop, a
// store, a recall or a tour is never dropped. Pure; not thread-safe.
#ifndef TARVEX_TOOLS_MQTT_ORDER_QUEUE_H
#define TARVEX_TOOLS_MQTT_ORDER_QUEUE_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/mqtt_words.h"

namespace tarvex::cli::mqtt {

// The group a lone move sets moving, so that a later move of the group
// supersedes it; 0 for an order that nothing supersedes.
uint8_t SupersededGroup(const Order& order);

// `Extra`: what the front end keeps with each order (where to answer).
template <typename Extra>
class OrderQueue {
 public:
  struct Entry {
    std::string camera;
    Order order;
    Extra extra;
  };

  // Queues `entry`; returns the waiting entries it supersedes, dropped.
  std::vector<Entry> Push(Entry entry) {
    std::vector<Entry> dropped;
    const uint8_t group = SupersededGroup(entry.order);
    // Back to the camera's last order that is not a move of another
    // group: a move of this group there is replaced; anything else ends
    // the search, since what came before it was meant to happen first.
    for (auto at = waiting_.end(); group != 0 && at != waiting_.begin();) {
      --at;
      if (at->camera != entry.camera) continue;
      const uint8_t other = SupersededGroup(at->order);
      if (other == 0) break;
      if (other != group) continue;
      dropped.push_back(std::move(*at));
      at = waiting_.erase(at);
    }
    waiting_.push_back(std::move(entry));
    return dropped;
  }

  std::optional<Entry> Pop() {
    if (waiting_.empty()) return std::nullopt;
    Entry entry = std::move(waiting_.front());
    waiting_.pop_front();
    return entry;
  }

  size_t size() const { return waiting_.size(); }

 private:
  std::deque<Entry> waiting_;
};

}  // namespace tarvex::cli::mqtt

#endif  // TARVEX_TOOLS_MQTT_ORDER_QUEUE_H
