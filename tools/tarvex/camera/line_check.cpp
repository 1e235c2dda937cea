// SPDX-License-Identifier: Apache-2.0
#include "camera/line_check.h"

#include <algorithm>
#include <cstdio>

namespace tarvex::cli::camera {

namespace {

constexpr size_t kShownBytes = 16;  // of a long stray run
// A run of bytes of no frame is told in pieces of at most this many, so that
// a line of garbage does not grow what waits to be decided.
constexpr size_t kStrayPiece = 64;
constexpr double kTimeSlack = 1e-9;

const char* const kMismatchKeys[kMismatchKinds] = {
    "speed", "data_bits", "parity", "stop_bits", "newlines", "output_processing", "flow_control"};
const char* const kFaultKeys[kFaultKinds] = {"bad_checksum", "stray", "cut_off", "gap",
                                             "interleaved"};

std::string ParityWords(char parity) {
  switch (parity) {
    case 'N':
      return "no parity";
    case 'E':
      return "even parity";
    case 'O':
      return "odd parity";
    default:
      return std::string("parity '") + parity + "'";
  }
}

std::string Hex(const uint8_t* data, size_t size) {
  std::string out = HexBytes(data, std::min(size, kShownBytes));
  if (size > kShownBytes) out += " ...";
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000.0);
  return text;
}

bool ChecksumHolds(const uint8_t* p) {
  FrameBytes f;
  std::copy(p, p + kFrameLength, f.begin());
  return FrameChecksum(f) == f[6];
}

FrameBytes ToFrame(const uint8_t* p) {
  FrameBytes f;
  std::copy(p, p + kFrameLength, f.begin());
  return f;
}

}  // namespace

const char* MismatchKey(Mismatch kind) { return kMismatchKeys[static_cast<int>(kind)]; }
const char* FaultKey(Fault kind) { return kFaultKeys[static_cast<int>(kind)]; }

std::vector<LineMismatch> CompareLine(const LineSettings& line, const ComParam& wanted) {
  std::vector<LineMismatch> out;
  const std::string host = "the host's line ";
  if (line.baudRate != 0 && line.baudRate != wanted.baudRate)
    out.push_back({Mismatch::kSpeed, host + "runs at " + std::to_string(line.baudRate) +
                                         " bit/s, not " + std::to_string(wanted.baudRate)});
  if (line.dataBits != wanted.dataBits) {
    std::string words = host + "has " + std::to_string(line.dataBits) + " data bits, not " +
                        std::to_string(wanted.dataBits);
    if (line.dataBits < wanted.dataBits) words += ": the top bits of every byte are lost";
    out.push_back({Mismatch::kDataBits, words});
  }
  if (line.parity != wanted.parity)
    out.push_back({Mismatch::kParity, host + "sends " + ParityWords(line.parity) + ", not " +
                                          ParityWords(wanted.parity)});
  if (line.stopBits != wanted.stopBits)
    out.push_back({Mismatch::kStopBits, host + "sends " + std::to_string(line.stopBits) +
                                            " stop bits, not " + std::to_string(wanted.stopBits)});
  if (line.outputProcessing && line.newlineToCrLf)
    out.push_back(
        {Mismatch::kNewlines, host + "translates newlines: frames containing 0x0A are corrupted"});
  if (line.outputProcessing && !line.otherTranslations.empty())
    out.push_back({Mismatch::kOutput, host + "processes output (" + line.otherTranslations +
                                          "): frames containing those bytes are corrupted"});
  else if (line.outputProcessing && !line.newlineToCrLf)
    out.push_back({Mismatch::kOutput,
                   host + "has output processing on: nothing is translated yet, but the line "
                          "is not raw"});
  if (line.softwareFlowControl)
    out.push_back({Mismatch::kFlowControl,
                   host + "uses software flow control: 0x11 and 0x13 bytes vanish from frames"});
  return out;
}

LineCheck::LineCheck(LineCheckOptions options) : options_(options) {}

void LineCheck::Feed(const uint8_t* data, size_t size, double time, LineSink* sink) {
  if (size == 0) return;
  bytes_.insert(bytes_.end(), data, data + size);
  times_.insert(times_.end(), size, time);
  lastByte_ = time;
  Scan(false, sink);
}

void LineCheck::Quiet(double time, LineSink* sink) {
  const std::optional<double> deadline = NextDeadline();
  if (deadline && time >= *deadline - kTimeSlack) Scan(true, sink);
}

std::optional<double> LineCheck::NextDeadline() const {
  if (bytes_.empty() && suspended_.empty()) return std::nullopt;
  return lastByte_ + options_.quietLimit;
}

void LineCheck::EmitFrame(size_t at, LineSink* sink) {
  TimedFrame frame{ToFrame(&bytes_[at]), times_[at], times_[at + kFrameLength - 1]};
  double widest = 0.0;
  for (size_t i = at + 1; i < at + kFrameLength; ++i)
    widest = std::max(widest, times_[i] - times_[i - 1]);
  sink->OnFrame(frame);
  if (widest > options_.gapLimit + kTimeSlack) {
    const std::vector<uint8_t> bytes(frame.bytes.begin(), frame.bytes.end());
    sink->OnFault({Fault::kGap, frame.firstByte, bytes,
                   "frame " + Hex(bytes) + " took " +
                       Milliseconds(frame.lastByte - frame.firstByte) + " to arrive, " +
                       Milliseconds(widest) + " between two of its bytes (limit " +
                       Milliseconds(options_.gapLimit) + ")"});
  }
}

// The frame cut into waits for as many bytes as it misses. When they come
// and complete it, the two frames were interleaved; otherwise (or when the
// next frame starts at once) it was cut off.
bool LineCheck::ResolveSuspended(size_t* at, bool final, LineSink* sink) {
  const size_t missing = kFrameLength - suspended_.size();
  const size_t have = bytes_.size() - *at;
  const bool nextFrameStarts = have > 0 && bytes_[*at] == kSync;
  if (have < missing && !nextFrameStarts && !final) return false;
  if (!nextFrameStarts && have >= missing) {
    std::vector<uint8_t> whole = suspended_;
    whole.insert(whole.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(*at),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(*at + missing));
    if (ChecksumHolds(whole.data())) {
      sink->OnFault({Fault::kInterleaved, suspendedTime_, whole,
                     "two frames interleaved: " + Hex(suspendedInner_) + " came inside " +
                         Hex(whole) + ", which is lost"});
      *at += missing;
      suspended_.clear();
      return true;
    }
  }
  sink->OnFault({Fault::kCutOff, suspendedTime_, suspended_,
                 "cut-off frame: " + Hex(suspended_) + " (" + std::to_string(suspended_.size()) +
                     " of 7 bytes), then frame " + Hex(suspendedInner_)});
  suspended_.clear();
  return true;
}

void LineCheck::Scan(bool final, LineSink* sink) {
  size_t at = 0;
  while (true) {
    if (!suspended_.empty()) {
      if (!ResolveSuspended(&at, final, sink)) break;
      continue;
    }
    const size_t end = bytes_.size();
    if (at == end) break;
    const uint8_t* p = bytes_.data();
    if (p[at] != kSync) {
      size_t next = at;
      while (next < end && p[next] != kSync && next - at < kStrayPiece) ++next;
      if (next == end && !final) break;  // more of the same run may come
      const size_t n = next - at;
      sink->OnFault(
          {Fault::kStray, times_[at], std::vector<uint8_t>(p + at, p + next),
           std::to_string(n) + (n == 1 ? " stray byte: " : " stray bytes: ") + Hex(p + at, n)});
      at = next;
      continue;
    }
    if (end - at < kFrameLength) {
      if (!final) break;
      sink->OnFault({Fault::kCutOff, times_[at], std::vector<uint8_t>(p + at, p + end),
                     "cut-off frame: " + Hex(p + at, end - at) + " (" + std::to_string(end - at) +
                         " of 7 bytes), then nothing"});
      at = end;
      continue;
    }
    if (ChecksumHolds(p + at)) {
      EmitFrame(at, sink);
      at += kFrameLength;
      continue;
    }
    // A bad candidate: does a good frame start inside it?
    size_t inner = 0;
    bool undecided = false;
    for (size_t k = 1; k < kFrameLength && inner == 0; ++k) {
      if (p[at + k] != kSync) continue;
      if (end - (at + k) < kFrameLength) {
        undecided = !final;
        if (undecided) break;
        continue;
      }
      if (ChecksumHolds(p + at + k)) inner = k;
    }
    if (undecided) break;
    if (inner != 0) {
      suspended_.assign(p + at, p + at + inner);
      suspendedTime_ = times_[at];
      suspendedInner_.assign(p + at + inner, p + at + inner + kFrameLength);
      EmitFrame(at + inner, sink);
      at += inner + kFrameLength;
      continue;
    }
    const DecodedFrame bad = DecodeFrame(ToFrame(p + at));
    char want[48];
    std::snprintf(want, sizeof want, " (checksum %02X, want %02X)", bad.bytes[6],
                  bad.expectedChecksum);
    sink->OnFault({Fault::kBadChecksum, times_[at], std::vector<uint8_t>(p + at, p + at + 7),
                   "bad checksum: " + Hex(p + at, kFrameLength) + want});
    at += kFrameLength;
  }
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(at));
}

bool FaultTally::Count(Fault kind, double time) {
  Sighting& s = faults_[static_cast<int>(kind)];
  if (s.count++ == 0) s.first = time;
  return s.count == 1;
}

bool FaultTally::Count(Mismatch kind, double time) {
  Sighting& s = mismatches_[static_cast<int>(kind)];
  if (s.count++ == 0) s.first = time;
  return s.count == 1;
}

uint64_t FaultTally::faultTotal() const {
  uint64_t total = 0;
  for (const Sighting& s : faults_) total += s.count;
  return total;
}

}  // namespace tarvex::cli::camera
