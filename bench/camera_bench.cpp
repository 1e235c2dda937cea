// SPDX-License-Identifier: Apache-2.0
// What the simulated head costs: frames a second through its line check and
// model, the time from a frame's last byte to the head's state change over a
// pseudo-terminal, and `tarvex camera` itself under a flooded line (frames
// written back to back for 10 s): the rate it keeps, frames lost, and its
// resident memory at the start and the end of the flood. Linux only.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/head_model.h"
#include "camera/line_check.h"
#include "camera/pseudo_terminal.h"

extern char** environ;

namespace {

using namespace tarvex::cli;
using namespace tarvex::cli::camera;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Move frames for four addresses in turn, every speed: what a busy bus of
// joysticks sends.
std::vector<uint8_t> FrameStream(size_t frames) {
  std::vector<uint8_t> out;
  out.reserve(frames * kFrameLength);
  for (size_t i = 0; i < frames; ++i) {
    FrameBytes f{kSync,
                 static_cast<uint8_t>(1 + i % 4),
                 0x80,
                 static_cast<uint8_t>(1u << (i % 4)),
                 static_cast<uint8_t>(i % 64),
                 static_cast<uint8_t>((i / 4) % 64),
                 0};
    f[6] = FrameChecksum(f);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

struct Applier : LineSink {
  HeadSet heads{{}};
  std::vector<HeadNote> notes;
  uint64_t frames = 0;
  uint64_t faults = 0;
  Clock::time_point lastChange;
  void OnFrame(const TimedFrame& f) override {
    heads.For(f.bytes[1])->Apply(f.bytes, f.lastByte, &notes);
    notes.clear();
    ++frames;
    lastChange = Clock::now();
  }
  void OnFault(const FaultReport&) override { ++faults; }
};

void InMemory() {
  const std::vector<uint8_t> stream = FrameStream(100000);
  LineCheck check;
  Applier applier;
  const auto start = Clock::now();
  const int rounds = 50;
  double time = 0;
  for (int r = 0; r < rounds; ++r) {
    // 4 KiB reads, as the line gives them.
    for (size_t at = 0; at < stream.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, stream.size() - at);
      check.Feed(stream.data() + at, n, time += 1e-4, &applier);
    }
  }
  const double seconds = Since(start);
  std::printf("line check + model, in memory: %.2f M frames/s (%.0f ns a frame), faults %llu\n",
              applier.frames / seconds / 1e6, seconds / applier.frames * 1e9,
              static_cast<unsigned long long>(applier.faults));
}

void Latency() {
  const ComParam line{9600, 'N', 8, 1, 0, 1, 0xFFFF, 0};
  auto pty = platform::PseudoTerminal::Open(line);
  const int host = open(pty->hostPath().c_str(), O_RDWR | O_NOCTTY);
  std::atomic<bool> done{false};
  Applier applier;
  LineCheck check;
  std::thread head([&] {
    uint8_t buffer[4096];
    while (!done) {
      const size_t n = pty->Read(buffer, sizeof buffer, 50);
      if (n > 0) check.Feed(buffer, n, Since(Clock::time_point()), &applier);
    }
  });
  const std::vector<uint8_t> frames = FrameStream(2000);
  std::vector<double> micros;
  for (size_t i = 0; i < 2000; ++i) {
    const uint64_t before = applier.frames;
    const auto written = Clock::now();
    if (write(host, frames.data() + i * kFrameLength, kFrameLength) != 7) break;
    while (reinterpret_cast<volatile uint64_t&>(applier.frames) == before)
      std::this_thread::yield();
    micros.push_back(
        std::chrono::duration<double, std::micro>(applier.lastChange - written).count());
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  done = true;
  head.join();
  close(host);
  std::sort(micros.begin(), micros.end());
  std::printf(
      "last byte written to state changed, over a pseudo-terminal: p50 %.0f us, p99 %.0f "
      "us, max %.0f us (%zu frames)\n",
      micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(), micros.size());
}

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void Flood(const std::string& tool, double seconds, bool json) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("camera_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string link = dir + "/line";
  const std::string outPath = dir + "/out";
  const std::string forSeconds = std::to_string(seconds + 3);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> args{tool, "camera", "--pty", "--link", link, "--for", forSeconds};
  if (json) args.insert(args.begin() + 1, "--json");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::printf("cannot start %s\n", tool.c_str());
    return;
  }
  int host = -1;
  for (int i = 0; i < 200 && host < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    host = open(link.c_str(), O_RDWR | O_NOCTTY);
  }
  termios t{};
  tcgetattr(host, &t);
  cfmakeraw(&t);
  tcsetattr(host, TCSANOW, &t);
  const std::vector<uint8_t> chunk = FrameStream(1024);
  uint64_t bytes = 0;
  long rssStart = -1;
  const auto start = Clock::now();
  while (Since(start) < seconds) {
    const ssize_t n = write(host, chunk.data(), chunk.size());
    if (n != static_cast<ssize_t>(chunk.size())) break;
    bytes += chunk.size();
    if (rssStart < 0 && Since(start) > 1.0) rssStart = RssKiB(pid);
  }
  const double took = Since(start);
  const long rssEnd = RssKiB(pid);
  close(host);
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream out(outPath);
  std::string line, summary, faults;
  while (std::getline(out, line)) {
    if (line.rfind("summary after", 0) == 0) summary = line;
    if (line.rfind("  faults", 0) == 0) faults = line;
    if (line.rfind("{\"type\":\"summary\"", 0) == 0) {
      const size_t frames = line.find("\"frames\":");
      summary = "summary: " + line.substr(frames + 9, line.find(',', frames) - frames - 9);
      const size_t from = line.find("\"faults\":[");
      const std::string part =
          from == std::string::npos ? line : line.substr(from, line.find(']', from) - from);
      bool any = false;
      for (char d = '1'; d <= '9'; ++d)
        any |= part.find(std::string("\"count\":") + d) != std::string::npos;
      faults = any ? " faults: see the summary record" : " faults none";
    }
  }
  std::filesystem::remove_all(dir);
  const uint64_t sent = bytes / kFrameLength;
  unsigned long long acted = 0;
  const size_t colon = summary.find(": ");
  if (colon != std::string::npos) acted = std::stoull(summary.substr(colon + 2));
  std::printf(
      "tarvex%s camera, flooded for %.1f s: %.2f MB/s, %.0f frames/s; sent %llu, acted on "
      "%llu, lost %lld;%s\n",
      json ? " --json" : "", took, bytes / took / 1e6, sent / took,
      static_cast<unsigned long long>(sent), acted,
      static_cast<long long>(sent) - static_cast<long long>(acted), faults.c_str() + 1);
  std::printf("  resident memory after 1 s %ld KiB, at the end %ld KiB\n", rssStart, rssEnd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tool =
      argc > 1 ? argv[1] : (std::filesystem::path(argv[0]).parent_path() / "tarvex").string();
  const double seconds = argc > 2 ? std::stod(argv[2]) : 10.0;
  InMemory();
  Latency();
  Flood(tool, seconds, false);
  Flood(tool, seconds, true);
  return 0;
}
