// SPDX-License-Identifier: Apache-2.0
// One run of the simulated head: the heads on the line, the line check, the
// tally of faults, and what is shown of them. The caller brings the bytes,
// the line settings and the time; nothing here touches a device or a clock.
//
// Shown three ways: on a terminal one status line per head (and one for the
// line), redrawn in place at most ten times a second, with first sightings
// printed above them; otherwise one line, or with JSON one record, per
// change. A summary ends every run.
#ifndef TARVEX_TOOLS_CAMERA_HEAD_SESSION_H
#define TARVEX_TOOLS_CAMERA_HEAD_SESSION_H

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "camera/head_model.h"
#include "camera/line_check.h"

namespace tarvex::cli::camera {

enum class View { kText, kJson, kTerminal };

struct SessionOptions {
  std::set<int> addresses;  // empty: every address
  ComParam line{};          // what the module asks for
  LineCheckOptions check;
  View view = View::kText;
  std::FILE* out = stdout;
  // kTerminal: the terminal's width; status lines are cut to fit it, for a
  // wrapped line would break the redraw. 0: no limit.
  int columns = 0;
};

class HeadSession : private LineSink {
 public:
  explicit HeadSession(SessionOptions options);

  // Says where the head plays: `line` is what a host opens.
  void Begin(const std::string& line, const std::string& link, double time);
  // The line's settings as the host has them now (a pseudo-terminal only).
  void Settings(const LineSettings& settings, double time);
  void Bytes(const uint8_t* data, size_t size, double time);
  // Moves the heads on to `time`, decides what the line's quiet decides,
  // redraws when due.
  void Tick(double time);
  // The latest time the next Tick() is wanted by.
  double NextTick(double now) const;
  // Decides everything left and prints the summary.
  void End(double time);
  // The terminal's new width: the status is drawn again to fit it.
  void Resize(int columns);
  // A write to the output failed (a pipe whose reader has gone).
  bool OutputFailed() const { return std::ferror(options_.out) != 0; }

  const HeadSet& heads() const { return heads_; }
  const FaultTally& tally() const { return tally_; }
  uint64_t goodFrames() const { return goodFrames_; }

 private:
  void OnFrame(const TimedFrame& frame) override;
  void OnFault(const FaultReport& fault) override;
  void Event(double time, const std::string& who, const std::string& text, const std::string& json,
             const std::string& extra = "");
  void HeadChanged(int address, const HeadModel& head, double time);
  void PrintNotes(int address, const std::vector<HeadNote>& notes);
  void Advance(double time);
  void Draw(double time);
  // In at most `width` columns.
  std::string StatusLine(int address, const HeadModel& head,
                         size_t width = std::string::npos) const;
  std::string LineStatus() const;
  std::string Fitted(std::string line) const;
  void PrintSummary(double time);

  SessionOptions options_;
  HeadSet heads_;
  LineCheck check_;
  FaultTally tally_;
  uint64_t goodFrames_ = 0;
  double firstUnaddressed_ = 0.0;
  unsigned mismatches_ = 0;  // bit per Mismatch kind now in force
  int drawn_ = 0;            // status lines on the terminal
  double lastDraw_ = -1.0;
  bool dirty_ = false;
};

}  // namespace tarvex::cli::camera

#endif  // TARVEX_TOOLS_CAMERA_HEAD_SESSION_H
