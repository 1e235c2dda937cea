// SPDX-License-Identifier: Apache-2.0
#include "mqtt_broker.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "net_peer.h"
#include "ser2net_process.h"
#include "test_clock.h"
#include "text_search.h"

namespace tarvex::testing {

bool Installed(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool MosquittoInstalled() {
  return Installed("mosquitto") && Installed("mosquitto_sub") && Installed("mosquitto_pub");
}

Program::Program(const std::vector<std::string>& args, const std::string& log)
    : pid_(Spawn(args, log)) {}

void Program::Kill(int signal) { End(&pid_, signal); }

bool Program::Wait(int timeoutMs) {
  for (const auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(timeoutMs);
       SleepMs(20))
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
  return false;
}

Broker::Broker(const std::string& dir, bool password, bool tls, const std::string& extra)
    : dir_(dir), port_(FreePort()), tls_(tls) {
  std::ofstream conf(dir + "/mosquitto.conf");
  conf << "listener " << port_ << " 127.0.0.1\npersistence false\n" << extra;
  if (tls) {
    MakeCertificates();
    conf << "cafile " << dir << "/ca.crt\ncertfile " << dir << "/broker.crt\nkeyfile " << dir
         << "/broker.key\n";
  }
  if (::geteuid() == 0) conf << "user root\n";  // else it drops to a user who cannot read dir
  if (password) {
    std::system(("mosquitto_passwd -b -c " + dir + "/passwd site secret").c_str());
    conf << "allow_anonymous false\npassword_file " << dir << "/passwd\n";
  } else {
    conf << "allow_anonymous true\n";
  }
  conf.close();
  Start();
}

void Broker::MakeCertificates() {
  std::ofstream(dir_ + "/san.ext") << "subjectAltName=IP:127.0.0.1\n";
  const std::string d = dir_ + "/";
  const std::string script =
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "ca.key -out " + d +
      "ca.crt -days 1 -subj /CN=tarvex-test-ca && openssl req -newkey rsa:2048 -nodes -keyout " +
      d + "broker.key -out " + d + "broker.csr -subj /CN=127.0.0.1 && openssl x509 -req -in " + d +
      "broker.csr -CA " + d + "ca.crt -CAkey " + d + "ca.key -CAcreateserial -out " + d +
      "broker.crt -days 1 -extfile " + d + "san.ext";
  EXPECT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0) << "openssl failed";
}

void Broker::Start() {
  program_ = std::make_unique<Program>(
      std::vector<std::string>{"mosquitto", "-c", dir_ + "/mosquitto.conf"}, dir_ + "/broker.log");
  for (int i = 0; i < 500 && !Listening(program_->pid(), static_cast<uint16_t>(port_)); ++i)
    SleepMs(20);
}

std::string Broker::url() const {
  return (tls_ ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(port_);
}

std::string Broker::Retained(const std::string& topic) const {
  return Capture({"-t", topic, "-C", "1", "-W", "2"}, [] {});
}

bool Broker::WaitRetained(const std::string& topic, const std::string& payload,
                          int timeoutMs) const {
  for (const auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(timeoutMs);
       SleepMs(100))
    if (Retained(topic) == payload + "\n") return true;
  return false;
}

std::string Broker::Capture(std::vector<std::string> args,
                            const std::function<void()>& meanwhile) const {
  static int count = 0;
  const std::string log = dir_ + "/sub" + std::to_string(++count) + ".out";
  args.insert(args.begin(), {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port_)});
  if (tls_) args.insert(args.end(), {"--cafile", ca()});
  Program sub(args, log);
  SleepMs(300);
  meanwhile();
  sub.Wait(8000);
  // What it says on giving up is not a message.
  std::string text = FileText(log);
  for (size_t at; (at = text.find("Timed out\n")) != std::string::npos;) text.erase(at, 10);
  return text;
}

void Broker::Publish(const std::string& topic, const std::string& payload,
                     const std::vector<std::string>& extra) const {
  std::string command = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " -t '" + topic +
                        "' -m '" + payload + "'";
  if (tls_) command += " --cafile " + ca();
  for (const std::string& word : extra) command += " " + word;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace tarvex::testing
