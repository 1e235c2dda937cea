// SPDX-License-Identifier: Apache-2.0
// Reading Tarvex frames back: what a 7-byte frame means and which host code
// makes the module send it, and a decoder that tells it for a byte stream.
//
// A frame is EB | address | command | data 1 | data 2 | data 3 | checksum,
// the checksum being the sum of bytes 1 to 5 modulo 256. The command byte
// names the group:
//   0x80 move  codes 1-8: data 1 a set of bits, data 2 S(lo), data 3 S(hi)
//   0x81 lens  codes 10-15: data 1 one bit; 0x08/0x04 carry L(hi) in data 3,
//              0x01/0x02 carry L(hi) in data 2, 0x10/0x20 carry nothing
//   0x8E       code 9: data 1 S(lo)
//   0x82 0x83 0x84  codes 25, 26, 27: data 1 the preset number
// with S(v) = v*63/100 and L(v) = v*8/100 of the speed word's low byte (lo)
// and high byte (hi). A stop (code 16) is the group of the last command with
// zero data, or command 0x00 when the driver had sent no move.
//
// Everything here is pure: no module, no I/O.
#ifndef TARVEX_TOOLS_DECODE_H
#define TARVEX_TOOLS_DECODE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "wire/code_table.h"
#include "wire/frame_scanner.h"
#include "wire/json.h"

namespace tarvex::cli {

// What a frame with a good layout means. `code` is 0 when the module never
// sends such a frame.
struct Reading {
  std::string group;   // "move", "lens", "0x8E", "preset", "stop", "unknown"
  int code = 0;        // the host code that produces it
  int otherCode = 0;   // a second code that sends the same bytes (8E 00 00 00: 9 or 16)
  int bits = -1;       // data 1 of the move and lens groups
  int speedLow = -1;   // S(lo) carried by the frame, -1 when none
  int speedHigh = -1;  // S(hi) (move) or L(hi) (lens), -1 when none
  int preset = -1;     // codes 25 to 27
  // `tarvex send` words that make the module send these bytes, e.g.
  // "speed:78,78 1"; empty when there are none. For a stop, "16" after a
  // command of the group named in `note`.
  std::string hostCommand;
  std::string note;
};

struct DecodedFrame {
  FrameBytes bytes{};
  bool checksumOk = false;
  uint8_t expectedChecksum = 0;
  int address = 0;
  int command = 0;
  Reading reading;
};

DecodedFrame DecodeFrame(const FrameBytes& frame);

// The speed a frame carries for speed byte v: S for pan and tilt, L for
// the lens.
inline int ScaleS(int v) { return v * 63 / 100; }
inline int ScaleL(int v) { return v * 8 / 100; }

// The smallest speed byte v with S(v) == scaled (or L(v)), -1 when none.
int SpeedByteForS(int scaled);
int SpeedByteForL(int scaled);

// What a stream of bytes holds, piece by piece. `bytes` points into the
// decoder's own window and is valid only while the handler runs.
struct DecodeEvent {
  enum class Kind {
    kFrame,   // 7 bytes from a sync byte, good or bad checksum: see `frame`
    kStray,   // bytes that belong to no frame (a long run comes in pieces)
    kCutOff,  // a frame begun but never finished: the input ended or paused
  };
  Kind kind = Kind::kStray;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  // Times of the chunks that brought the first and the last byte, and the
  // longest time between two neighbouring bytes of the piece.
  double firstSeconds = 0;
  double lastSeconds = 0;
  double longestGapSeconds = 0;
  // Offset of the first sync byte after byte 0, 0 when there is none: in a
  // bad frame or a stray run that begins with a sync byte it shows where a
  // second frame started before the first one was finished.
  size_t innerSync = 0;
  const DecodedFrame* frame = nullptr;  // kFrame only
};

// The counts over everything decoded so far.
struct DecodeSummary {
  uint64_t frames = 0;  // good and bad checksums
  uint64_t badChecksums = 0;
  uint64_t strayBytes = 0;
  uint64_t cutOffFrames = 0;
  std::array<uint64_t, 256> goodByAddress{};  // good frames by address byte

  uint64_t GoodFrames() const { return frames - badChecksums; }
  // Every frame good, nothing stray, nothing cut off.
  bool Clean() const { return badChecksums == 0 && strayBytes == 0 && cutOffFrames == 0; }
};

// Decodes a byte stream as the bytes come: FrameScanner's pieces, each
// frame read, with the counts kept. Memory is the scanner's fixed window
// whatever the input: a run of stray bytes is reported in pieces of at most
// kMaxStrayPiece.
//
// Not thread-safe; the handler runs inside Feed and Flush and must not call
// back into the decoder.
class StreamDecoder : private FrameScanner::Sink {
 public:
  static constexpr size_t kMaxStrayPiece = 32;
  using Handler = std::function<void(const DecodeEvent&)>;

  explicit StreamDecoder(Handler onEvent);

  // Adds `size` bytes that arrived at `seconds` (any clock the caller
  // likes; only differences are used).
  void Feed(const uint8_t* data, size_t size, double seconds) {
    scanner_.Feed(data, size, seconds, this);
  }
  // Decides whatever is pending: the end of the input, or a pause on a
  // line. An unfinished frame is reported as cut off.
  void Flush() { scanner_.Flush(this); }
  bool HasPending() const { return scanner_.HasPending(); }
  const DecodeSummary& summary() const { return summary_; }

 private:
  void OnPiece(const ScanPiece& piece) override;
  void Count(const DecodeEvent& event);

  Handler onEvent_;
  FrameScanner scanner_;
  DecodeSummary summary_;
};

// "12 frames (11 good, 1 bad checksum), 3 stray bytes, 0 cut-off frames;
// good frames by address: 0x17 x9, 0x01 x2"
std::string DescribeSummary(const DecodeSummary& summary);
// The summary's members (frames, good, ..., by_address), added to `record`.
void AddSummaryJson(const DecodeSummary& summary, Json* record);

// One line of text for a frame: bytes, address, group, data and the code.
std::string DescribeFrame(const DecodedFrame& frame);
// The same line's parts, for a line that must fit a width; DescribeFrame
// joins them all.
struct FrameText {
  std::string bytes;     // "EB 17 80 04 31 31 FD"
  std::string address;   // "addr 0x17"
  std::string reading;   // "move bits 0x04 speed 49,49"
  std::string code;      // "= code 1", or empty
  std::string words;     // "(speed:78,78 1)": the send words, or empty
  std::string note;      // "[recall]", or empty
  std::string checksum;  // "BAD CHECKSUM (want FD)", or empty
};
FrameText DescribeFrameParts(const DecodedFrame& frame);
// The frame's members (bytes, checksum_ok, ..., note), added to `record`.
void AddFrameJson(const DecodedFrame& frame, Json* record);
std::string HexBytes(const uint8_t* data, size_t size);
// HexBytes added to the end of `out`.
void AppendHexBytes(std::string& out, const uint8_t* data, size_t size);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_DECODE_H
