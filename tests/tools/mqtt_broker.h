// SPDX-License-Identifier: Apache-2.0
// mosquitto for a test: on a free loopback port with a configuration of
// its own, mosquitto_sub and mosquitto_pub as its clients. POSIX only.
#ifndef TARVEX_TESTS_TOOLS_MQTT_BROKER_H
#define TARVEX_TESTS_TOOLS_MQTT_BROKER_H

#include <sys/types.h>

#include <csignal>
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

  void Start();
  void Stop() { program_.reset(); }
  int port() const { return port_; }
  std::string url() const;
  std::string ca() const { return dir_ + "/ca.crt"; }

  // The retained message on `topic`, or "" when none comes in time.
  std::string Retained(const std::string& topic) const;
  // Waits until `topic` retains `payload`; false when it does not in time.
  bool WaitRetained(const std::string& topic, const std::string& payload,
                    int timeoutMs = 10000) const;
  // What mosquitto_sub with `args` prints, having run `meanwhile` once it
  // subscribed.
  std::string Capture(std::vector<std::string> args, const std::function<void()>& meanwhile) const;
  void Publish(const std::string& topic, const std::string& payload,
               const std::vector<std::string>& extra = {}) const;

 private:
  void MakeCertificates();

  std::string dir_;
  int port_;
  bool tls_;
  std::unique_ptr<Program> program_;
};

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_MQTT_BROKER_H
