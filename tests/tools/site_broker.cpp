// SPDX-License-Identifier: Apache-2.0
#include "site_broker.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "net_peer.h"
#include "ser2net_process.h"

namespace tarvex::testing {
namespace {

// Reads from `offset` to the end of the file as it is now. A file that cannot be opened, or an
// offset at its end, gives "".
std::string ReadFrom(const std::string& path, size_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a client program to its end; its output, and whether it succeeded.
bool RunClient(const std::vector<std::string>& args, const std::string& log, std::string* out) {
  // One thread's calls reuse the same log name, so the last run's text goes first and cannot be
  // read back as this run's output.
  std::remove(log.c_str());
  pid_t pid = Spawn(args, log);
  int status = -1;
  // Blocks until the client exits, with no time limit here: Retained() bounds its client with -W
  // instead.
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return false;
  if (out != nullptr) *out = ReadFrom(log, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The port is chosen once and written to the configuration, so a broker started again after Stop()
// listens where url() already points.
SiteBroker::SiteBroker(const std::string& dir, const std::string& watched)
    : dir_(dir), watched_(watched), port_(FreePort()) {
  std::ofstream conf(dir_ + "/mosquitto.conf");
  conf << "listener " << port_ << " 127.0.0.1\npersistence false\nallow_anonymous true\n";
  // Else it drops to a user who cannot write its log's folder.
  if (::geteuid() == 0) conf << "user root\n";
}

SiteBroker::~SiteBroker() {
  End(&watcher_, SIGTERM);
  End(&broker_, SIGTERM);
}

bool SiteBroker::Start() {
  broker_ = Spawn({"mosquitto", "-c", dir_ + "/mosquitto.conf"}, dir_ + "/mosquitto.log");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (broker_ > 0 && !Listening(broker_, port_) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop also ends on a failed spawn or on the deadline, so the outcome is asked again.
  if (broker_ <= 0 || !Listening(broker_, port_)) return false;
  // The watcher outlives a broker that goes and comes back: it reconnects
  // and subscribes again by itself. -R leaves out what a new subscription
  // is handed as retained, so that only what is published now shows.
  if (watcher_ <= 0)
    watcher_ = Spawn({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port_), "-R", "-t",
                      watched_, "-F", "%t %p"},
                     dir_ + "/watched.log");
  return watcher_ > 0;
}

void SiteBroker::Stop(int signal) { End(&broker_, signal); }

// A log that does not exist yet counts as 0, so all that is written to it later is after the mark.
size_t SiteBroker::Mark() const {
  std::error_code none;
  const auto size = std::filesystem::file_size(dir_ + "/watched.log", none);
  return none ? 0 : static_cast<size_t>(size);
}

std::vector<std::string> SiteBroker::SeenAfter(size_t mark) const {
  std::vector<std::string> lines;
  std::istringstream text(ReadFrom(dir_ + "/watched.log", mark));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string SiteBroker::WaitFor(size_t mark, const std::string& topic, const std::string& part,
                                int timeoutMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The space ends the topic: "a/state" does not match a line of "a/state2". Searching for `part`
  // from head.size() keeps a match in the topic from counting, and an empty `part` accepts any
  // payload.
  const std::string head = topic + " ";
  // Looks at least once, even with a timeout of 0, and returns the oldest match after the mark.
  do {
    for (const std::string& line : SeenAfter(mark))
      if (line.rfind(head, 0) == 0 && line.find(part, head.size()) != std::string::npos)
        return line.substr(head.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return "";
}

// -C 1 ends the client at the first message, -W 2 when none comes. The client's closing newline
// stays in the result, so callers compare with "online\n". The thread id in the log's name keeps
// concurrent calls apart.
std::string SiteBroker::Retained(const std::string& topic) const {
  std::string out;
  RunClient({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port_), "-t", topic, "-C",
             "1", "-W", "2"},
            dir_ + "/retained-" + std::to_string(::gettid()) + ".log", &out);
  // What it says when nothing came is not a message.
  return out.rfind("Timed out", 0) == 0 ? "" : out;
}

// With QoS 1 the client waits for the broker's acknowledgement, so true means the broker has the
// message, not that a subscriber acted on it.
bool SiteBroker::Publish(const std::string& topic, const std::string& payload) const {
  return RunClient({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port_), "-q", "1",
                    "-t", topic, "-m", payload},
                   dir_ + "/publish-" + std::to_string(::gettid()) + ".log", nullptr);
}

std::string SiteBroker::Logs() const {
  return "broker:\n" + ReadFrom(dir_ + "/mosquitto.log", 0) + "watched:\n" +
         ReadFrom(dir_ + "/watched.log", 0);
}

}  // namespace tarvex::testing
