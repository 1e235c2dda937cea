// SPDX-License-Identifier: Apache-2.0
// What the end-to-end benchmarks share: a pseudo-terminal read as the head,
// percentiles, child processes started and stopped, and small /proc and
// socket helpers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wire/decode.h"

namespace tarvex::bench {

using Clock = std::chrono::steady_clock;
// One frame of 7 bytes of 10 bits at 9600 bit/s.
constexpr double kFrameMs = 7 * 10 * 1000.0 / 9600;

double Ms(Clock::duration d);
// The value at `p` percent of the sorted values (0 when there are none).
double Percentile(std::vector<double> values, double p);

// The line: a pseudo-terminal whose far end a thread reads, keeping every
// good frame with the time of the read that brought its last byte, and
// counting what is torn.
class Line {
 public:
  Line();
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  const std::string& device() const { return device_; }

  struct Arrival {
    Clock::time_point at;
    tarvex::cli::FrameBytes bytes;
  };
  // Waits for the next frame after `seen` frames; false on time-out.
  bool WaitFrame(size_t seen, int timeoutMs, Arrival* out);
  // Waits for the first frame from index `from` on for which `match`
  // holds, on a line that also carries other frames; false on time-out.
  bool WaitMatch(size_t from, int timeoutMs, const std::function<bool(const Arrival&)>& match,
                 Arrival* out);
  size_t Count();
  std::vector<Arrival> Frames();
  // Bad checksums, stray bytes and cut-off frames the decoder met.
  uint64_t Torn();
  void Forget();

 private:
  void Read();
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Arrival> frames_;
  Clock::time_point now_;
  tarvex::cli::StreamDecoder decoder_;
  std::thread reader_;  // last: it starts once every member above is made
};

struct SpawnOptions {
  bool quiet = true;  // standard output and error to /dev/null
  std::string dir;    // the child's working folder; empty: this one's
};
// Runs `args` (argv[0] looked up in PATH unless it has a slash). The child
// gets SIGTERM if this program dies first, so that none is left running.
pid_t Spawn(const std::vector<std::string>& args, const SpawnOptions& options = {});
// SIGTERM, and SIGKILL (said on standard error) when it has not ended
// within `graceMs`.
void Stop(pid_t pid, int graceMs = 10000);
// The same for several at once: they all end in parallel.
void StopAll(const std::vector<pid_t>& pids, int graceMs = 10000);

// A loopback TCP port free a moment ago.
unsigned FreePort();
// A fresh folder /tmp/PREFIX.XXXXXX, removed with what it holds when this
// goes (stop the processes that use it first).
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
// A Unix socket connected to `path`, retried for about 5 s while its
// server starts; exits the program when it never answers.
int ConnectUnix(const std::string& path);
// Reads one answer line and throws it away.
void AwaitAnswer(int fd);

long ResidentKiB(pid_t pid);
// User and system time of `pid`, in seconds.
double ProcessSeconds(pid_t pid);

}  // namespace tarvex::bench
