// SPDX-License-Identifier: Apache-2.0
// Cutting a byte stream into frames: the one place that decides where a
// frame starts, for the decoder (decode, listen) and for the simulated
// head's line check alike, so that the two never disagree about a line.
//
// Pure: bytes and the times they came at in, pieces out; no I/O.
#ifndef TARVEX_TOOLS_WIRE_FRAME_SCANNER_H
#define TARVEX_TOOLS_WIRE_FRAME_SCANNER_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/code_table.h"

namespace tarvex::cli {

using FrameBytes = std::array<uint8_t, kFrameLength>;

// What a frame's last byte holds when the frame came whole: the low byte of
// the sum of the bytes between the sync byte and it.
uint8_t FrameChecksum(const uint8_t* frame);
inline uint8_t FrameChecksum(const FrameBytes& frame) { return FrameChecksum(frame.data()); }

// One piece of the stream. `bytes` points into the scanner's own window
// and is valid only while the sink runs.
struct ScanPiece {
  enum class Kind {
    kFrame,        // 7 bytes from a sync byte, good or bad checksum
    kStray,        // bytes that belong to no frame (a long run comes in pieces)
    kCutOff,       // a frame begun and never finished
    kInterleaved,  // with holdCutIn: a frame whose bytes came around another one
  };
  Kind kind = Kind::kStray;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  bool checksumOk = false;  // kFrame
  // Times of the reads that brought the first and the last byte, and the
  // longest time between two neighbouring bytes of the piece.
  double firstSeconds = 0;
  double lastSeconds = 0;
  double longestGapSeconds = 0;
  // kInterleaved, and kCutOff of a held frame: the 7 bytes of the frame
  // that came inside it. Null otherwise.
  const uint8_t* cutInBy = nullptr;
};

struct ScanOptions {
  // The longest piece a run of stray bytes is told in, at most
  // FrameScanner::kWindow: the memory stays a fixed window whatever the line.
  size_t strayPiece = 32;
  // A bus with several writers can carry one frame around another. With
  // this set, the bytes before a good frame that starts inside a bad
  // candidate are held rather than told as stray, and the bytes that follow
  // the good frame complete them when the checksum then holds (kInterleaved);
  // otherwise they are told as cut off.
  bool holdCutIn = false;
  // A full stray piece is told with the byte after it rather than at once
  // (or at the flush): the simulated head has always told garbage so, and
  // the order of its reports against the heads' own follows from it.
  bool fullPieceWaits = false;
};

// The rule, as bytes come: a sync byte starts a frame candidate of 7 bytes.
// A candidate whose checksum holds is a frame. One whose checksum fails is
// a bad frame, unless a good frame starts at one of its bytes after the
// first: then the bytes before that frame are stray (or held), so a frame
// that lost a byte on the line does not hide the next one. A possible start
// whose 7 bytes have not all come is waited for, except at a flush, where it
// can be no more than a cut-off frame.
//
// So a good frame is told with its last byte; a bad one once the bytes that
// could hold a good frame inside it have come (at most 6 more); a stray
// piece when the sync byte after it comes or it is full (see fullPieceWaits).
//
// Not thread-safe; the sink runs inside Feed and Flush and must not call
// back into the scanner.
class FrameScanner {
 public:
  static constexpr size_t kWindow = 64;

  class Sink {
   public:
    virtual void OnPiece(const ScanPiece& piece) = 0;

   protected:
    ~Sink() = default;
  };

  explicit FrameScanner(ScanOptions options = {});

  // Adds `size` bytes that arrived at `seconds` (any clock the caller
  // likes; only differences are used).
  void Feed(const uint8_t* data, size_t size, double seconds, Sink* sink);
  // Decides whatever is pending: the end of the input, or a pause on a
  // line. An unfinished frame is told as cut off.
  void Flush(Sink* sink);
  bool HasPending() const { return size_ != 0 || heldSize_ != 0; }
  const ScanOptions& options() const { return options_; }

 private:
  void Settle(bool final, Sink* sink);
  bool SettleHeld(bool final, Sink* sink);
  void Hold(size_t size);
  bool GoodFrameAt(size_t offset) const;
  size_t InnerGoodFrame(bool final, bool* wait) const;
  void Emit(ScanPiece::Kind kind, size_t size, Sink* sink, bool checksumOk = false);
  void Drop(size_t size);

  ScanOptions options_;
  std::array<uint8_t, kWindow> bytes_{};
  std::array<double, kWindow> times_{};
  size_t size_ = 0;
  // holdCutIn: the first bytes of a frame another one cut into, and that one.
  std::array<uint8_t, kFrameLength> held_{};
  std::array<double, kFrameLength> heldTimes_{};
  size_t heldSize_ = 0;
  std::array<uint8_t, kFrameLength> cutIn_{};
};

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_WIRE_FRAME_SCANNER_H
