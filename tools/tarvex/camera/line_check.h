// SPDX-License-Identifier: Apache-2.0
// What a camera head can tell about the line it reads: settings that differ
// from the module's line parameters, and the faults of the byte stream
// (bad checksums, stray bytes, cut-off frames, gaps inside a frame, two
// frames interleaved). Pure: fed with settings, bytes and their times.
#ifndef TARVEX_TOOLS_CAMERA_LINE_CHECK_H
#define TARVEX_TOOLS_CAMERA_LINE_CHECK_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camera/line_settings.h"
#include "tarvex/tarvex.h"
#include "wire/decode.h"
#include "wire/frame_scanner.h"

namespace tarvex::cli::camera {

enum class Mismatch { kSpeed, kDataBits, kParity, kStopBits, kNewlines, kOutput, kFlowControl };
constexpr int kMismatchKinds = 7;
const char* MismatchKey(Mismatch kind);  // "speed", "newlines", ... for JSON

struct LineMismatch {
  Mismatch kind;
  std::string words;  // "the host's line translates newlines: ..."
};

// Every way `line` differs from what the module asks for, in words.
std::vector<LineMismatch> CompareLine(const LineSettings& line, const ComParam& wanted);

enum class Fault { kBadChecksum, kStray, kCutOff, kGap, kInterleaved };
constexpr int kFaultKinds = 5;
const char* FaultKey(Fault kind);  // "bad_checksum", "stray", ...

struct FaultReport {
  Fault kind;
  double time = 0.0;           // when its first byte came
  std::vector<uint8_t> bytes;  // the bytes concerned
  std::string words;           // "bad checksum 1E (want FD): EB 17 ..."
};

struct TimedFrame {
  FrameBytes bytes{};
  double firstByte = 0.0;
  double lastByte = 0.0;
};

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void OnFrame(const TimedFrame& frame) = 0;
  virtual void OnFault(const FaultReport& fault) = 0;
};

struct LineCheckOptions {
  double gapLimit = 0.020;  // seconds between two bytes of one frame
  // A frame still unfinished after this much quiet is cut off; bytes of no
  // frame are reported after it too.
  double quietLimit = 0.5;
};

// Names each fault of the byte stream as FrameScanner cuts it, with the
// frames interleaved by writers that share the line told apart. A good frame
// is handed on as soon as its last byte is in; a bad candidate waits only
// until a frame that starts inside it can be told. A frame whose first
// bytes are followed by a whole other frame and then by the rest of its own
// bytes is reported as interleaved (and not acted on: a head would have
// lost it).
class LineCheck : private FrameScanner::Sink {
 public:
  explicit LineCheck(LineCheckOptions options = {});
  // Bytes that arrived at `time` (seconds, never going back).
  void Feed(const uint8_t* data, size_t size, double time, LineSink* sink);
  // The line was quiet until `time`: decides what waited too long.
  void Quiet(double time, LineSink* sink);
  // When Quiet() should next be called; nullopt when nothing waits.
  std::optional<double> NextDeadline() const;
  const LineCheckOptions& options() const { return options_; }

 private:
  void OnPiece(const ScanPiece& piece) override;
  void OnGoodFrame(const ScanPiece& piece);

  LineCheckOptions options_;
  FrameScanner scanner_;
  LineSink* sink_ = nullptr;  // while the scanner runs
  double lastByte_ = 0.0;
};

// How often each fault and mismatch came and when first.
struct Sighting {
  uint64_t count = 0;
  double first = 0.0;
};

class FaultTally {
 public:
  // True when this is the first of its kind.
  bool Count(Fault kind, double time);
  bool Count(Mismatch kind, double time);
  const Sighting& of(Fault kind) const { return faults_[static_cast<int>(kind)]; }
  const Sighting& of(Mismatch kind) const { return mismatches_[static_cast<int>(kind)]; }
  uint64_t faultTotal() const;

 private:
  std::array<Sighting, kFaultKinds> faults_{};
  std::array<Sighting, kMismatchKinds> mismatches_{};
};

}  // namespace tarvex::cli::camera

#endif  // TARVEX_TOOLS_CAMERA_LINE_CHECK_H
