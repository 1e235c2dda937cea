// SPDX-License-Identifier: Apache-2.0
#include "serve/out_buffer.h"

#include <algorithm>
#include <cstring>

namespace tarvex::cli::serve {

namespace {

// The bytes in use of the last block, 0 when it is full. Nothing waiting
// means no block, so a 0 never stands for an empty one.
size_t TailUsed(size_t head, size_t size) { return (head + size) % OutBuffer::kBlock; }

}  // namespace

size_t OutBuffer::HeldAfter(size_t bytes) const {
  const size_t free =
      blocks_.empty() || TailUsed(head_, size_) == 0 ? 0 : kBlock - TailUsed(head_, size_);
  const size_t more = bytes > free ? (bytes - free + kBlock - 1) / kBlock : 0;
  return (blocks_.size() + more) * (kBlock + sizeof(void*));
}

void OutBuffer::Append(std::string_view text) {
  while (!text.empty()) {
    // Nothing waits (no block) or the last block is full: a new one.
    const size_t used = TailUsed(head_, size_);
    if (blocks_.empty() || used == 0) blocks_.emplace_back(new char[kBlock]);
    const size_t take = std::min(text.size(), kBlock - used);
    std::memcpy(blocks_.back().get() + used, text.data(), take);
    size_ += take;
    text.remove_prefix(take);
  }
}

std::vector<OutBuffer::Piece> OutBuffer::Pieces(size_t most) const {
  std::vector<Piece> pieces;
  size_t at = head_;
  size_t left = size_;
  for (size_t i = 0; i < blocks_.size() && left > 0 && pieces.size() < most; ++i) {
    const size_t take = std::min(left, kBlock - at);
    pieces.push_back(Piece{blocks_[i].get() + at, take});
    left -= take;
    at = 0;
  }
  return pieces;
}

void OutBuffer::Consume(size_t bytes) {
  bytes = std::min(bytes, size_);
  size_ -= bytes;
  head_ += bytes;
  while (!blocks_.empty() && head_ >= kBlock) {
    blocks_.pop_front();
    head_ -= kBlock;
  }
  if (size_ == 0) Clear();
}

void OutBuffer::Clear() {
  blocks_.clear();
  head_ = 0;
  size_ = 0;
}

}  // namespace tarvex::cli::serve
