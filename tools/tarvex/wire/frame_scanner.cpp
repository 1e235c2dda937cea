// SPDX-License-Identifier: Apache-2.0
#include "wire/frame_scanner.h"

#include <algorithm>
#include <cstring>

namespace tarvex::cli {

uint8_t FrameChecksum(const uint8_t* frame) {
  unsigned sum = 0;
  for (size_t i = 1; i < kFrameLength - 1; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum);
}

namespace {

bool ChecksumHolds(const uint8_t* frame) { return FrameChecksum(frame) == frame[kFrameLength - 1]; }

double LongestGap(const double* times, size_t size) {
  double longest = 0;
  for (size_t i = 1; i < size; ++i)
    if (times[i] - times[i - 1] > longest) longest = times[i] - times[i - 1];
  return longest;
}

ScanPiece Piece(ScanPiece::Kind kind, const uint8_t* bytes, const double* times, size_t size) {
  ScanPiece piece;
  piece.kind = kind;
  piece.bytes = bytes;
  piece.size = size;
  piece.firstSeconds = times[0];
  piece.lastSeconds = times[size - 1];
  piece.longestGapSeconds = LongestGap(times, size);
  return piece;
}

}  // namespace

FrameScanner::FrameScanner(ScanOptions options) : options_(options) {
  options_.strayPiece = std::clamp<size_t>(options_.strayPiece, 1, kWindow);
}

void FrameScanner::Feed(const uint8_t* data, size_t size, double seconds, Sink* sink) {
  const size_t piece = options_.strayPiece;
  size_t at = 0;
  while (at < size) {
    if (heldSize_ == 0 && size_ != 0 && bytes_[0] != kSync) {
      // Inside a stray run, which holds no sync byte: take it up to the
      // next one in bulk, the most of a noisy line.
      const size_t room = std::min(piece - size_, size - at);
      const void* sync = std::memchr(data + at, kSync, room);
      const size_t n = sync != nullptr ? static_cast<const uint8_t*>(sync) - (data + at) : room;
      std::memcpy(bytes_.data() + size_, data + at, n);
      std::fill_n(times_.begin() + static_cast<std::ptrdiff_t>(size_), n, seconds);
      size_ += n;
      at += n;
      const bool full = size_ == piece && (at < size || !options_.fullPieceWaits);
      if (sync != nullptr || full) Emit(ScanPiece::Kind::kStray, size_, sink);
      continue;
    }
    // A frame's bytes come together: nothing is decided before its
    // seventh, nor for a held frame before the bytes it misses.
    size_t n = 1;
    if (heldSize_ == 0 && (size_ == 0 ? data[at] : bytes_[0]) == kSync && size_ < kFrameLength) {
      n = kFrameLength - size_;
    } else if (heldSize_ != 0 && size_ != 0 && size_ < kFrameLength - heldSize_) {
      n = kFrameLength - heldSize_ - size_;
    }
    n = std::min(n, size - at);
    std::memcpy(bytes_.data() + size_, data + at, n);
    std::fill_n(times_.begin() + static_cast<std::ptrdiff_t>(size_), n, seconds);
    size_ += n;
    at += n;
    if (heldSize_ != 0 || bytes_[0] == kSync || size_ == piece) Settle(false, sink);
  }
}

void FrameScanner::Flush(Sink* sink) { Settle(true, sink); }

bool FrameScanner::GoodFrameAt(size_t offset) const {
  return bytes_[offset] == kSync && ChecksumHolds(bytes_.data() + offset);
}

// The offset of the first good frame that starts inside the bad candidate
// at 0, or 0. Every byte after the first is a possible start, the last
// one included: a frame that lost one byte ends just before the next sync.
// `wait` is set when a start needs bytes that have not come yet.
size_t FrameScanner::InnerGoodFrame(bool final, bool* wait) const {
  *wait = false;
  for (size_t k = 1; k < kFrameLength; ++k) {
    if (bytes_[k] != kSync) continue;
    if (size_ - k < kFrameLength) {
      if (final) continue;
      *wait = true;
      return 0;
    }
    if (GoodFrameAt(k)) return k;
  }
  return 0;
}

void FrameScanner::Settle(bool final, Sink* sink) {
  while (true) {
    if (heldSize_ != 0) {
      if (!SettleHeld(final, sink)) return;
      continue;
    }
    if (size_ == 0) return;
    if (bytes_[0] != kSync) {
      size_t next = 1;
      while (next < size_ && bytes_[next] != kSync) ++next;
      // More of the same run may still come.
      if (next == size_ && !final && (size_ < options_.strayPiece || options_.fullPieceWaits))
        return;
      Emit(ScanPiece::Kind::kStray, next, sink);
      continue;
    }
    if (size_ < kFrameLength) {
      if (final) Emit(ScanPiece::Kind::kCutOff, size_, sink);
      return;
    }
    if (GoodFrameAt(0)) {
      Emit(ScanPiece::Kind::kFrame, kFrameLength, sink, true);
      continue;
    }
    bool wait = false;
    const size_t inner = InnerGoodFrame(final, &wait);
    if (wait) return;
    if (inner == 0) {
      Emit(ScanPiece::Kind::kFrame, kFrameLength, sink, false);
    } else if (options_.holdCutIn) {
      Hold(inner);
      Emit(ScanPiece::Kind::kFrame, kFrameLength, sink, true);
    } else {
      Emit(ScanPiece::Kind::kStray, inner, sink);
    }
  }
}

// Moves the window's first `size` bytes aside, with the frame after them.
void FrameScanner::Hold(size_t size) {
  std::copy_n(bytes_.begin(), size, held_.begin());
  std::copy_n(times_.begin(), size, heldTimes_.begin());
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(size), kFrameLength, cutIn_.begin());
  heldSize_ = size;
  Drop(size);
}

// The held frame waits for as many bytes as it misses. When they come and
// complete it, the two frames were interleaved; otherwise, or when the next
// frame starts at once, it was cut off. False while it waits.
bool FrameScanner::SettleHeld(bool final, Sink* sink) {
  const size_t missing = kFrameLength - heldSize_;
  const bool nextFrameStarts = size_ > 0 && bytes_[0] == kSync;
  if (size_ < missing && !nextFrameStarts && !final) return false;
  if (!nextFrameStarts && size_ >= missing) {
    std::array<uint8_t, kFrameLength> whole = held_;
    std::array<double, kFrameLength> times = heldTimes_;
    std::copy_n(bytes_.begin(), missing, whole.begin() + static_cast<std::ptrdiff_t>(heldSize_));
    std::copy_n(times_.begin(), missing, times.begin() + static_cast<std::ptrdiff_t>(heldSize_));
    if (ChecksumHolds(whole.data())) {
      ScanPiece piece =
          Piece(ScanPiece::Kind::kInterleaved, whole.data(), times.data(), kFrameLength);
      piece.checksumOk = true;
      piece.cutInBy = cutIn_.data();
      heldSize_ = 0;
      Drop(missing);
      sink->OnPiece(piece);
      return true;
    }
  }
  ScanPiece piece = Piece(ScanPiece::Kind::kCutOff, held_.data(), heldTimes_.data(), heldSize_);
  piece.cutInBy = cutIn_.data();
  heldSize_ = 0;
  sink->OnPiece(piece);
  return true;
}

void FrameScanner::Emit(ScanPiece::Kind kind, size_t size, Sink* sink, bool checksumOk) {
  ScanPiece piece = Piece(kind, bytes_.data(), times_.data(), size);
  piece.checksumOk = checksumOk;
  sink->OnPiece(piece);
  Drop(size);
}

void FrameScanner::Drop(size_t size) {
  size_ -= size;
  std::memmove(bytes_.data(), bytes_.data() + size, size_);
  std::memmove(times_.data(), times_.data() + size, size_ * sizeof times_[0]);
}

}  // namespace tarvex::cli
