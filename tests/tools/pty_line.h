// SPDX-License-Identifier: Apache-2.0
// A pseudo-terminal pair as a serial line in a test: the tool opens the
// slave by name, the test plays the far end on the master. The slave stays
// open in the test the whole time (a master whose slave nobody holds reads
// EIO), and a recorder thread takes what arrives, with the time it came and
// the line's settings at that moment. POSIX only.
#ifndef TARVEX_TESTS_TOOLS_PTY_LINE_H
#define TARVEX_TESTS_TOOLS_PTY_LINE_H

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::testing {

using Bytes = std::vector<uint8_t>;

class PtyLine {
 public:
  // Opens the pair and sets the slave to settings a tool that forgot raw
  // mode or the speed would show: 19200 7E1, line editing, and output that
  // turns 0x0A into 0D 0A.
  PtyLine();
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  const std::string& device() const { return device_; }

  // What came on the line: each read's bytes, when (ms since the recorder
  // started) and the settings the line had then.
  struct Arrival {
    long long ms;
    Bytes bytes;
    termios settings;
  };
  // Starts reading the master on a thread of its own. Until then (or after
  // StopReading) nobody reads the far end, and the line fills up.
  void StartRecording();
  void StopReading();
  std::vector<Arrival> Arrivals();
  Bytes Received();
  // Waits until at least `count` bytes came; false after timeoutMs.
  bool WaitForBytes(size_t count, int timeoutMs);
  // Bytes written to the line by the test, as a camera would answer.
  void Send(const Bytes& bytes);
  // The far end goes away: the master is closed.
  void HangUp();
  // Whether the line takes no more bytes (nobody reads the far end): a
  // tool's next write to it waits.
  bool Full() const;
  // Fills the line from the test's side, so that a tool's first write finds
  // no room however slowly a loaded machine would have filled it.
  void Fill();

  termios Settings() const;
  const termios& before() const { return before_; }
  // Whether `t` is how the tool must hold the line: 9600 bit/s, 8N1, raw,
  // no flow control, modem lines ignored.
  static bool HeldAt9600Raw8N1(const termios& t, std::string* why);
  bool SameAsBefore(const termios& t, std::string* why) const;

 private:
  void Record();
  int master_ = -1;
  int slave_ = -1;
  std::string device_;
  termios before_{};
  std::thread recorder_;
  std::atomic<bool> reading_{false};
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  long long startMs_ = 0;
};

long long SteadyMs();

}  // namespace tarvex::testing

#endif  // TARVEX_TESTS_TOOLS_PTY_LINE_H
