// SPDX-License-Identifier: Apache-2.0
// A site's MQTT broker in a test: mosquitto on a free loopback port with a
// configuration of its own, and a watcher (mosquitto_sub) that writes every
// live message under a prefix to a log as "TOPIC PAYLOAD" lines, so that a
// test can ask what came after a moment (a status going offline, then
// online). POSIX only.
#ifndef TARVEX_TESTS_TOOLS_SITE_BROKER_H
#define TARVEX_TESTS_TOOLS_SITE_BROKER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::testing {

class SiteBroker {
 public:
  // Everything it writes goes in `dir`; `watched` is a topic filter.
  SiteBroker(const std::string& dir, const std::string& watched);
  ~SiteBroker();
  SiteBroker(const SiteBroker&) = delete;
  SiteBroker& operator=(const SiteBroker&) = delete;

  // Starts the broker (nothing retained from an earlier run) and waits
  // until it listens; false when it does not within 10 s.
  bool Start();
  void Stop(int signal);
  uint16_t port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  // Where the watcher's log stands now: what comes later is after it.
  size_t Mark() const;
  // The watched lines after `mark`.
  std::vector<std::string> SeenAfter(size_t mark) const;
  // Waits for a message on `topic` after `mark` whose payload holds
  // `part`; that payload, or "" when none comes within timeoutMs.
  std::string WaitFor(size_t mark, const std::string& topic, const std::string& part,
                      int timeoutMs) const;
  // The message `topic` retains, "" when none comes within 2 s.
  std::string Retained(const std::string& topic) const;
  // Publishes as a building system does; false when mosquitto_pub fails.
  bool Publish(const std::string& topic, const std::string& payload) const;
  // The broker's log and the watcher's, for a failure's message.
  std::string Logs() const;

 private:
  std::string dir_;
  std::string watched_;
  uint16_t port_;
  pid_t broker_ = -1;
  pid_t watcher_ = -1;
};

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_SITE_BROKER_H
