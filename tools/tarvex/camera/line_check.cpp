// SPDX-License-Identifier: Apache-2.0
#include "camera/line_check.h"

#include <algorithm>
#include <cstdio>

namespace tarvex::cli::camera {

namespace {

constexpr size_t kShownBytes = 16;  // of a long stray run
// A run of bytes of no frame is told in pieces of at most this many.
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

LineCheck::LineCheck(LineCheckOptions options)
    : options_(options), scanner_(ScanOptions{kStrayPiece, true, true}) {}

void LineCheck::Feed(const uint8_t* data, size_t size, double time, LineSink* sink) {
  if (size == 0) return;
  lastByte_ = time;
  sink_ = sink;
  scanner_.Feed(data, size, time, this);
}

void LineCheck::Quiet(double time, LineSink* sink) {
  const std::optional<double> deadline = NextDeadline();
  if (!deadline || time < *deadline - kTimeSlack) return;
  sink_ = sink;
  scanner_.Flush(this);
}

std::optional<double> LineCheck::NextDeadline() const {
  if (!scanner_.HasPending()) return std::nullopt;
  return lastByte_ + options_.quietLimit;
}

void LineCheck::OnGoodFrame(const ScanPiece& piece) {
  TimedFrame frame{{}, piece.firstSeconds, piece.lastSeconds};
  std::copy(piece.bytes, piece.bytes + kFrameLength, frame.bytes.begin());
  sink_->OnFrame(frame);
  if (piece.longestGapSeconds > options_.gapLimit + kTimeSlack) {
    const std::vector<uint8_t> bytes(frame.bytes.begin(), frame.bytes.end());
    sink_->OnFault(
        {Fault::kGap, frame.firstByte, bytes,
         "frame " + Hex(bytes) + " took " + Milliseconds(frame.lastByte - frame.firstByte) +
             " to arrive, " + Milliseconds(piece.longestGapSeconds) +
             " between two of its bytes (limit " + Milliseconds(options_.gapLimit) + ")"});
  }
}

void LineCheck::OnPiece(const ScanPiece& piece) {
  // Good frames are most of a line: nothing is built for them.
  if (piece.kind == ScanPiece::Kind::kFrame && piece.checksumOk) {
    OnGoodFrame(piece);
    return;
  }
  const uint8_t* p = piece.bytes;
  const size_t n = piece.size;
  const std::vector<uint8_t> bytes(p, p + n);
  switch (piece.kind) {
    case ScanPiece::Kind::kFrame: {
      char want[48];
      std::snprintf(want, sizeof want, " (checksum %02X, want %02X)", p[kFrameLength - 1],
                    FrameChecksum(p));
      sink_->OnFault({Fault::kBadChecksum, piece.firstSeconds, bytes,
                      "bad checksum: " + Hex(p, kFrameLength) + want});
      return;
    }
    case ScanPiece::Kind::kStray:
      sink_->OnFault(
          {Fault::kStray, piece.firstSeconds, bytes,
           std::to_string(n) + (n == 1 ? " stray byte: " : " stray bytes: ") + Hex(p, n)});
      return;
    case ScanPiece::Kind::kCutOff:
      sink_->OnFault({Fault::kCutOff, piece.firstSeconds, bytes,
                      "cut-off frame: " + Hex(p, n) + " (" + std::to_string(n) +
                          " of 7 bytes), then " +
                          (piece.cutInBy != nullptr ? "frame " + Hex(piece.cutInBy, kFrameLength)
                                                    : std::string("nothing"))});
      return;
    case ScanPiece::Kind::kInterleaved:
      sink_->OnFault({Fault::kInterleaved, piece.firstSeconds, bytes,
                      "two frames interleaved: " + Hex(piece.cutInBy, kFrameLength) +
                          " came inside " + Hex(bytes) + ", which is lost"});
      return;
  }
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
