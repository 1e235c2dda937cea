// SPDX-License-Identifier: Apache-2.0
// The clients a test opens on one server, every line each of them read
// checked against docs/serve.md when they go.
#ifndef TARVEX_TESTS_TOOLS_SERVE_FIXTURE_H
#define TARVEX_TESTS_TOOLS_SERVE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serve_client.h"

namespace tarvex::testing {

class ServeClients {
 public:
  ServeClients() = default;
  ~ServeClients() { CheckAndClose(); }
  ServeClients(const ServeClients&) = delete;
  ServeClients& operator=(const ServeClients&) = delete;

  // A client of `where`, as ServeClient takes it.
  ServeClient& Client(const std::string& where) {
    clients_.push_back(std::make_unique<ServeClient>(where));
    EXPECT_TRUE(clients_.back()->connected()) << where;
    return *clients_.back();
  }
  // One that may be refused: a WebSocket opened with `headers` as a
  // browser sends them (its Cookie, its Origin).
  ServeClient& Try(const std::string& where, const std::string& headers) {
    clients_.push_back(std::make_unique<ServeClient>(where, 10000, headers));
    return *clients_.back();
  }
  // One that has subscribed to the events.
  ServeClient& Subscribed(const std::string& where) {
    ServeClient& client = Client(where);
    EXPECT_EQ(client.Call({{"op", "subscribe"}}).value("type", ""), "answer");
    return client;
  }
  size_t size() const { return clients_.size(); }
  ServeClient& operator[](size_t i) { return *clients_[i]; }
  // Checks what each one read, then lets them all go (a server that
  // starts again gets new ones).
  void CheckAndClose() {
    for (const auto& client : clients_)
      for (const std::string& line : client->lines())
        for (const std::string& problem : CheckServeRecord(line)) ADD_FAILURE() << problem;
    clients_.clear();
  }

 private:
  std::vector<std::unique_ptr<ServeClient>> clients_;
};

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_SERVE_FIXTURE_H
