// SPDX-License-Identifier: Apache-2.0
// mosquitto for a test: on a free loopback port with a configuration of
// its own, mosquitto_sub and mosquitto_pub as its clients, and a watcher
// that logs every live message under a filter so that a test can ask what
// came after a moment (a status going offline, then online). POSIX only.
#ifndef TARVEX_TESTS_TOOLS_MQTT_BROKER_H
#define TARVEX_TESTS_TOOLS_MQTT_BROKER_H

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvex::testing {

// Whether `program` is on the PATH.
bool Installed(const char* program);
// mosquitto, mosquitto_sub and mosquitto_pub (scripts/setup.sh installs them).
bool MosquittoInstalled();

// A program other than tarvex, its output and errors in `log`; killed at
// the end.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& log);
  ~Program() { Kill(SIGKILL); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  void Kill(int signal);
  pid_t pid() const { return pid_; }
  // True when it ended by itself within timeoutMs.
  bool Wait(int timeoutMs);

 private:
  pid_t pid_ = -1;
};

class Broker {
 public:
  // Its files in `dir`. `password`: only user "site" with password
  // "secret" gets in; `tls`: a TLS listener with a certificate for
  // 127.0.0.1 signed by a test CA (ca()); `extra`: more lines of its
  // configuration. Started, and listening once made.
  Broker(const std::string& dir, bool password, bool tls = false, const std::string& extra = "");
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Starts it again on the same port (nothing retained from before: no
  // persistence); false when it does not listen within 10 s.
  bool Start();
  void Stop(int signal = SIGKILL);
  int port() const { return port_; }
  std::string url() const;
  std::string ca() const { return dir_ + "/ca.crt"; }

  // The retained message on `topic`, or "" when none comes within 2 s.
  std::string Retained(const std::string& topic) const;
  // Waits until `topic` retains `payload` (nothing, for ""); false when it
  // does not in time.
  bool WaitRetained(const std::string& topic, const std::string& payload,
                    int timeoutMs = 10000) const;
  // What mosquitto_sub with `args` prints, having run `meanwhile` once it
  // subscribed.
  std::string Capture(std::vector<std::string> args, const std::function<void()>& meanwhile) const;
  // mosquitto_pub at QoS 1 with `extra` arguments; a failure is one of the
  // test's too.
  bool Publish(const std::string& topic, const std::string& payload,
               const std::vector<std::string>& extra = {}) const;

  // Starts the watcher: every live message on the topic filter, as a
  // "TOPIC PAYLOAD" line. It outlives a broker that goes and comes back.
  // False when the broker does not listen or the watcher does not start.
  bool Watch(const std::string& filter);
  // Where the watcher's log stands now: what comes later is after it.
  size_t Mark() const;
  // The watched lines after `mark`.
  std::vector<std::string> SeenAfter(size_t mark) const;
  // Waits for a message on `topic` after `mark` whose payload holds
  // `part`; that payload, or "" when none comes within timeoutMs.
  std::string WaitFor(size_t mark, const std::string& topic, const std::string& part,
                      int timeoutMs) const;
  // The broker's log and the watcher's, for a failure's message.
  std::string Logs() const;

 private:
  void MakeCertificates();
  std::vector<std::string> Client(const char* program) const;
  bool listening() const;

  std::string dir_;
  int port_;
  bool tls_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<Program> watcher_;
};

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_MQTT_BROKER_H
