// SPDX-License-Identifier: Apache-2.0
// The simulated head that `tarvex demo` drives in its own process: over a
// pseudo-terminal, so that the module's frames cross a real line, or, where
// there is none (Windows), fed the frames directly. The head runs on a
// clock of its own that the demo moves on step by step, so what it shows
// does not depend on how fast the machine is.
#ifndef TARVEX_TOOLS_CAMERA_DEMO_HEAD_H
#define TARVEX_TOOLS_CAMERA_DEMO_HEAD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/head_model.h"
#include "camera/line_check.h"

namespace tarvex::cli::platform {
class PseudoTerminal;
}

namespace tarvex::cli::camera {

class DemoHead : private LineSink {
 public:
  using Print = std::function<void(const std::string&)>;
  // Makes the pseudo-terminal when the platform has one.
  DemoHead(const ComParam& line, Print print);
  ~DemoHead() override;

  // The line a host opens; empty when frames go through Tap() alone.
  std::string linePath() const;
  // Every frame the host sends, from any thread: counted, and kept when
  // there is no line to read them from.
  void Tap(const uint8_t* bytes, size_t size);
  // Takes in what the host has sent, lets `seconds` pass on the head's
  // clock and shows the head.
  void Step(double seconds);
  // Follows the host in real time for `seconds` (a tour), showing what the
  // head tells; false when `interrupted` said so.
  bool Follow(double seconds, const std::function<bool(int ms)>& interrupted);

 private:
  void Take();
  void ShowNotes(int address, const std::vector<HeadNote>& notes);
  void Show();
  void OnFrame(const TimedFrame& frame) override;
  void OnFault(const FaultReport& fault) override;

  Print print_;
  std::unique_ptr<platform::PseudoTerminal> pty_;
  std::mutex mutex_;
  std::vector<uint8_t> tapped_;
  size_t sent_ = 0;
  size_t received_ = 0;
  LineCheck check_;
  HeadSet heads_{{}};
  double now_ = 0.0;
};

}  // namespace tarvex::cli::camera

#endif  // TARVEX_TOOLS_CAMERA_DEMO_HEAD_H
