// SPDX-License-Identifier: Apache-2.0
// The commands from the broker on their way to the server's thread: queued
// from the connection's thread as they come (OrderQueue drops the
// superseded), carried out on the server's thread one task each, so that
// the server's other work goes on between them. Thread-safe as each
// member says.
#ifndef TARVEX_TOOLS_MQTT_WAITING_ORDERS_H
#define TARVEX_TOOLS_MQTT_WAITING_ORDERS_H

#include <asio.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "mqtt/order_queue.h"

namespace tarvex::cli::mqtt {

template <typename Extra>
class WaitingOrders {
 public:
  using Entry = typename OrderQueue<Extra>::Entry;
  using CarryOut = std::function<void(const Entry&)>;

  // `carryOut` runs on `io`'s thread, the server's.
  WaitingOrders(asio::io_context& io, CarryOut carryOut)
      : io_(io), carryOut_(std::move(carryOut)) {}

  // Any thread.
  size_t size() {
    std::lock_guard<std::mutex> hold(mutex_);
    return queue_.size();
  }

  // Any thread: queues `entry` to be carried out after what waits, and
  // hands each waiting entry it supersedes to `dropped` (before `entry`
  // can be carried out, so that the dropped one's answer comes first).
  template <typename Dropped>
  void Push(Entry entry, Dropped dropped) {
    std::vector<Entry> gone;
    bool start = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      gone = queue_.Push(std::move(entry));
      start = !draining_;
      draining_ = true;
    }
    for (const Entry& each : gone) dropped(each);
    if (start) asio::post(io_, [this] { CarryOutNext(); });
  }

  // On the server's thread: carries out everything that waits, then
  // `then`. What came over a connection goes before what ends it, so that
  // no move of it starts after the stop of the connection's moves.
  template <typename Then>
  void CarryOutAllThen(Then then) {
    while (std::optional<Entry> entry = Next()) carryOut_(*entry);
    then();
  }

 private:
  void CarryOutNext() {
    std::optional<Entry> entry = Next();
    if (!entry) return;
    carryOut_(*entry);
    asio::post(io_, [this] { CarryOutNext(); });
  }

  // The next waiting entry; none (and no CarryOutNext due) when none waits.
  std::optional<Entry> Next() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::optional<Entry> entry = queue_.Pop();
    if (!entry) draining_ = false;
    return entry;
  }

  asio::io_context& io_;
  CarryOut carryOut_;
  std::mutex mutex_;
  OrderQueue<Extra> queue_;
  bool draining_ = false;  // a CarryOutNext is posted
};

}  // namespace tarvex::cli::mqtt

#endif  // TARVEX_TOOLS_MQTT_WAITING_ORDERS_H
