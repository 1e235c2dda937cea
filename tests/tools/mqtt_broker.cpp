// SPDX-License-Identifier: Apache-2.0
#include "mqtt_broker.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net_peer.h"
#include "ser2net_process.h"
#include "test_clock.h"
#include "text_search.h"

namespace tarvex::testing {
namespace {

// Opened in binary so that the offset counts bytes, as the file size in Mark does. A file that
// cannot be opened gives "".
std::string ReadFrom(const std::string& path, size_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A log of its own for each client run, whichever thread runs it.
std::string ClientLog(const std::string& dir, const char* kind) {
  // One count for all kinds, so the number alone keeps the names apart: retained1.out, then
  // sub2.out.
  static std::atomic<int> count{0};
  return dir + "/" + kind + std::to_string(++count) + ".out";
}

// What mosquitto_sub says on giving up is not a message.
std::string Messages(std::string text) {
  // 10 is the length of the searched text with its newline.
  for (size_t at; (at = text.find("Timed out\n")) != std::string::npos;) text.erase(at, 10);
  return text;
}

// Runs a client to its end (each ends by itself); whether it succeeded.
bool RunToEnd(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = Spawn(args, log);
  int status = -1;
  // A failed spawn must not reach waitpid, where an id of 0 or -1 stands for other children. The
  // wait has no limit, so the arguments must make the client end.
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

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
      // Once the child is reaped the system may give its number to another process, so it is
      // forgotten before the destructor's Kill.
      pid_ = -1;
      return true;
    }
  return false;
}

Broker::Broker(const std::string& dir, bool password, bool tls, const std::string& extra)
    : dir_(dir), port_(FreePort()), tls_(tls) {
  std::ofstream conf(dir + "/mosquitto.conf");
  // `extra` lands between these lines and the TLS or password ones, so it has to end with a
  // newline or the next setting runs into its last line.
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
  // Writes out what is still buffered; the destructor would do so only after Start, when mosquitto
  // has already read the file.
  conf.close();
  Start();
}

void Broker::MakeCertificates() {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it. The address goes in as an alternative name of type IP, where a client that
  // connects by address looks for it.
  std::ofstream(dir_ + "/san.ext") << "subjectAltName=IP:127.0.0.1\n";
  const std::string d = dir_ + "/";
  // Three steps, each needing the files of the one before: a self-signed CA, the broker's key and
  // request, then the certificate signed by that CA. The && stops at the first failure.
  const std::string script =
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "ca.key -out " + d +
      "ca.crt -days 1 -subj /CN=tarvex-test-ca && openssl req -newkey rsa:2048 -nodes -keyout " +
      d + "broker.key -out " + d + "broker.csr -subj /CN=127.0.0.1 && openssl x509 -req -in " + d +
      "broker.csr -CA " + d + "ca.crt -CAkey " + d + "ca.key -CAcreateserial -out " + d +
      "broker.crt -days 1 -extfile " + d + "san.ext";
  EXPECT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0) << "openssl failed";
}

bool Broker::Start() {
  // Call Stop before starting again: the new process is made before the assignment destroys the
  // old Program, which would still hold the port.
  program_ = std::make_unique<Program>(
      std::vector<std::string>{"mosquitto", "-c", dir_ + "/mosquitto.conf"}, dir_ + "/broker.log");
  // At most 500 waits of 20 ms, 10 s in all.
  for (int i = 0; i < 500 && !listening(); ++i) SleepMs(20);
  return listening();
}

void Broker::Stop(int signal) {
  if (program_) program_->Kill(signal);
  // Without a Program listening() is false, so Watch refuses until the next Start. The watcher is
  // left running.
  program_.reset();
}

bool Broker::listening() const {
  // Asks about this process's own listener, so another program on the same port does not count.
  return program_ && program_->pid() > 0 &&
         Listening(program_->pid(), static_cast<uint16_t>(port_));
}

std::string Broker::url() const {
  return (tls_ ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(port_);
}

// No user is named here: on a broker with a password, Capture and Publish can log in through their
// own arguments, while Retained and Watch cannot.
std::vector<std::string> Broker::Client(const char* program) const {
  std::vector<std::string> args = {program, "-h", "127.0.0.1", "-p", std::to_string(port_)};
  if (tls_) args.insert(args.end(), {"--cafile", ca()});
  return args;
}

std::string Broker::Retained(const std::string& topic) const {
  std::vector<std::string> args = Client("mosquitto_sub");
  // Ends after one message or after 2 s. Giving up counts as a failure of the client, so
  // RunToEnd's result is not used and the log decides.
  args.insert(args.end(), {"-t", topic, "-C", "1", "-W", "2"});
  const std::string log = ClientLog(dir_, "retained");
  RunToEnd(args, log);
  return Messages(FileText(log));
}

bool Broker::WaitRetained(const std::string& topic, const std::string& payload,
                          int timeoutMs) const {
  // The time is checked between tries, and a try that finds nothing takes about 2 s, so the wait
  // can run over by that much. mosquitto_sub ends a payload with a newline, hence the one added
  // for the comparison.
  for (const auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(timeoutMs);
       SleepMs(100))
    if (Retained(topic) == (payload.empty() ? "" : payload + "\n")) return true;
  return false;
}

std::string Broker::Capture(std::vector<std::string> args,
                            const std::function<void()>& meanwhile) const {
  const std::string log = ClientLog(dir_, "sub");
  std::vector<std::string> command = Client("mosquitto_sub");
  command.insert(command.end(), args.begin(), args.end());
  Program sub(command, log);
  // Nothing reports that the subscription stands, so this is a fixed allowance; a message
  // published earlier and not retained would be missed.
  SleepMs(300);
  meanwhile();
  // `args` should make the client end by itself, by a count or a timeout; otherwise this takes the
  // full 8 s and the log is read as it stands.
  sub.Wait(8000);
  return Messages(FileText(log));
}

bool Broker::Publish(const std::string& topic, const std::string& payload,
                     const std::vector<std::string>& extra) const {
  std::vector<std::string> args = Client("mosquitto_pub");
  // At QoS 1 the client waits for the broker's acknowledgement, so success means that the broker
  // has the message.
  args.insert(args.end(), {"-q", "1", "-t", topic, "-m", payload});
  args.insert(args.end(), extra.begin(), extra.end());
  const std::string log = ClientLog(dir_, "pub");
  const bool published = RunToEnd(args, log);
  EXPECT_TRUE(published) << "mosquitto_pub on " << topic << ": " << FileText(log);
  return published;
}

bool Broker::Watch(const std::string& filter) {
  if (!listening()) return false;
  // -R leaves out what a new subscription is handed as retained, so that
  // only what is published now shows; it reconnects and subscribes again
  // by itself when the broker comes back.
  std::vector<std::string> args = Client("mosquitto_sub");
  // The format writes topic, space, payload, which WaitFor relies on to tell the two apart.
  args.insert(args.end(), {"-R", "-t", filter, "-F", "%t %p"});
  watcher_ = std::make_unique<Program>(args, dir_ + "/watched.log");
  // Says that the process started, not that its subscription stands yet.
  return watcher_->pid() > 0;
}

size_t Broker::Mark() const {
  std::error_code none;
  const auto size = std::filesystem::file_size(dir_ + "/watched.log", none);
  // A log that is not there yet counts as empty, so everything written later is after the mark.
  return none ? 0 : static_cast<size_t>(size);
}

std::vector<std::string> Broker::SeenAfter(size_t mark) const {
  std::vector<std::string> lines;
  std::istringstream text(ReadFrom(dir_ + "/watched.log", mark));
  // A payload with line breaks comes back as several lines, and only the first carries the topic.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string Broker::WaitFor(size_t mark, const std::string& topic, const std::string& part,
                            int timeoutMs) const {
  // The space keeps the topic "a/b" from matching "a/bc", and the search for `part` starts behind
  // it, so text in the topic never counts.
  const std::string head = topic + " ";
  const auto start = Clock::now();
  // Looks at least once, even with a timeout of 0, and rereads everything after the mark each
  // time, so the earliest match is the one returned.
  do {
    for (const std::string& line : SeenAfter(mark))
      if (line.rfind(head, 0) == 0 && line.find(part, head.size()) != std::string::npos)
        return line.substr(head.size());
    SleepMs(50);
  } while (MsSince(start) < timeoutMs);
  return "";
}

std::string Broker::Logs() const {
  return "broker:\n" + FileText(dir_ + "/broker.log") + "watched:\n" +
         FileText(dir_ + "/watched.log");
}

}  // namespace tarvex::testing
