// SPDX-License-Identifier: Apache-2.0
// The commands on their way to the server's thread: carried out in order,
// and all of them before the stop that ends their connection.
#include "mqtt/waiting_orders.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <string>
#include <vector>

namespace tarvex::cli::mqtt {
namespace {

// The server's thread as the orders see it: what it did, in order.
class Server {
 public:
  Server() : orders_(io_, [this](const auto& entry) { done_.push_back(entry.extra); }) {}
  void Send(const std::string& camera, const std::string& words) {
    orders_.Push({camera, ParseOrder(words, 3000, 250), camera + " " + words},
                 [this](const auto& gone) { done_.push_back("dropped " + gone.extra); });
  }
  // The broker lost, as the front end's thread hands it over.
  void Lose() {
    asio::post(io_, [this] { orders_.CarryOutAllThen([this] { done_.push_back("stop all"); }); });
  }
  // Runs what the server's thread has to do; what it did.
  std::vector<std::string> Run() {
    io_.restart();
    io_.run();
    return done_;
  }

 private:
  asio::io_context io_;
  std::vector<std::string> done_;
  WaitingOrders<std::string> orders_;
};

TEST(MqttWaitingOrders, WhatWaitsIsCarriedOutBeforeTheLostBrokersStop) {
  // Moves of three cameras, none superseding another, all come before the
  // server's thread takes the first; the broker goes while they wait.
  Server server;
  server.Send("a", "left");
  server.Send("b", "up");
  server.Send("c", "zoom-in");
  server.Lose();
  EXPECT_EQ(server.Run(), (std::vector<std::string>{"a left", "b up", "c zoom-in", "stop all"}));
  // The next connection's orders go on as before.
  server.Send("a", "right");
  EXPECT_EQ(server.Run().back(), "a right");
}

TEST(MqttWaitingOrders, ASupersededMoveIsAnsweredBeforeItsReplacementRuns) {
  Server server;
  server.Send("a", "left");
  server.Send("a", "right");
  server.Send("a", "stop");
  EXPECT_EQ(server.Run(), (std::vector<std::string>{"dropped a left", "a right", "a stop"}));
}

}  // namespace
}  // namespace tarvex::cli::mqtt
