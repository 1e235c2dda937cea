// SPDX-License-Identifier: Apache-2.0
#include "bench_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvex::bench {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p / 100.0 * values.size()));
  return values[at];
}

Line::Line()
    : decoder_([this](const tarvex::cli::DecodeEvent& event) {
        if (event.kind != tarvex::cli::DecodeEvent::Kind::kFrame || !event.frame->checksumOk)
          return;
        frames_.push_back(Arrival{now_, event.frame->bytes});
      }) {
  char name[128];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    std::exit(1);
  }
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  // The slave stays open here, or the master reads EIO between users.
  device_ = name;
  reader_ = std::thread([this] { Read(); });
}

Line::~Line() {
  stop_ = true;
  reader_.join();
  close(master_);
  close(slave_);
}

bool Line::WaitFrame(size_t seen, int timeoutMs, Arrival* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return frames_.size() > seen; }))
    return false;
  *out = frames_[seen];
  return true;
}

bool Line::WaitMatch(size_t from, int timeoutMs, const std::function<bool(const Arrival&)>& match,
                     Arrival* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t looked = from;
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (; looked < frames_.size(); ++looked)
      if (match(frames_[looked])) {
        *out = frames_[looked];
        return true;
      }
    return false;
  });
}

size_t Line::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.size();
}

std::vector<Line::Arrival> Line::Frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

uint64_t Line::Torn() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto& summary = decoder_.summary();
  return summary.badChecksums + summary.strayBytes + summary.cutOffFrames;
}

void Line::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.clear();
}

void Line::Read() {
  uint8_t buffer[4096];
  while (!stop_) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = now;
    decoder_.Feed(buffer, static_cast<size_t>(n), 0);
    arrived_.notify_all();
  }
}

pid_t Spawn(const std::vector<std::string>& args, const SpawnOptions& options) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (options.quiet) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid, int graceMs) { StopAll({pid}, graceMs); }

void StopAll(const std::vector<pid_t>& pids, int graceMs) {
  for (pid_t pid : pids) kill(pid, SIGTERM);
  std::vector<pid_t> left = pids;
  for (int waited = 0; !left.empty() && waited < graceMs; waited += 10) {
    left.erase(std::remove_if(left.begin(), left.end(),
                              [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
               left.end());
    if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t pid : left) {
    std::fprintf(stderr, "process %d did not end on SIGTERM within %d ms; killed\n", pid, graceMs);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

unsigned FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

TempDir::TempDir(const std::string& prefix) {
  std::string path = "/tmp/" + prefix + ".XXXXXX";
  if (mkdtemp(path.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path_ = path;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int ConnectUnix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  for (int tries = 0; tries < 500; ++tries) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
  std::exit(1);
}

void AwaitAnswer(int fd) {
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') {
  }
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double ProcessSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.rfind(')') == std::string::npos) return 0;  // it has gone
  // The fields after the command's closing parenthesis, from the state on.
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = text.rfind(')') + 2; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // utime and stime are fields 14 and 15 of the line, 12 and 13 here.
  return (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
}

}  // namespace tarvex::bench
